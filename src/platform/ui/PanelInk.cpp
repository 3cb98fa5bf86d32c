#include "platform/ui/PanelInk.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "platform/ui/Theme.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <xcb/xcb.h>
// clang-format on

namespace ui {

namespace {

// The light ink on a dark panel: the desktop's own light text colour, or near white.
constexpr QRgb kLightInk = qRgb(236, 236, 236);
// The edge of the light glyph where the panel's colour is unknown: dark enough to stand out from
// a light panel by far more than 3:1.
constexpr QRgb kDarkEdge = qRgb(28, 28, 28);

Display* x11Display() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

// The selection a tray of this screen owns (the system-tray protocol's "_NET_SYSTEM_TRAY_S<n>").
Atom traySelection(Display* display) {
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  return XInternAtom(display, name.c_str(), False);
}

// The normal (first) of the four colours an X11 tray publishes on its manager window: twelve
// 32-bit values, red, green and blue of normal, error, warning and success, 16 bits each.
std::optional<QColor> trayForeground() {
  Display* display = x11Display();
  if (!display) return std::nullopt;
  Window manager = XGetSelectionOwner(display, traySelection(display));
  if (manager == 0) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<QColor> out;
  if (XGetWindowProperty(display, manager, XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False),
                         0, 12, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32 && count >= 3) {
    // Format 32 comes as longs, whatever their size.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    out = QColor::fromRgba64(quint16(values[0] & 0xFFFF), quint16(values[1] & 0xFFFF),
                             quint16(values[2] & 0xFFFF));
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

std::optional<QColor> panelInk() {
  if (auto tray = trayForeground()) return tray;
  const QPalette desktop = theme::desktopPalette();
  if (desktop.color(QPalette::Window).lightnessF() < 0.5) {
    const QColor text = desktop.color(QPalette::WindowText);
    return text.lightnessF() > 0.75 ? text : QColor(kLightInk);
  }
  return std::nullopt;
}

QPixmap panelGlyph(const QPixmap& glyph) {
  if (auto ink = panelInk()) return inked(glyph, *ink);
  return outlined(glyph, QColor(kLightInk), QColor(kDarkEdge));
}

QPixmap inked(const QPixmap& glyph, const QColor& ink) {
  if (glyph.isNull()) return glyph;
  QPixmap out(glyph.size());
  out.setDevicePixelRatio(glyph.devicePixelRatio());
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.drawPixmap(0, 0, glyph);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRectF(QPointF(0, 0), glyph.deviceIndependentSize()),
             QColor(ink.red(), ink.green(), ink.blue()));
  p.end();
  return out;
}

QPixmap outlined(const QPixmap& glyph, const QColor& fill, const QColor& edge) {
  if (glyph.isNull()) return glyph;
  // In device pixels: the edge is one pixel of the screen at every ratio.
  QPixmap flat = glyph;
  flat.setDevicePixelRatio(1);
  const QPixmap edgeShape = inked(flat, edge);
  const QPixmap fillShape = inked(flat, fill);
  QImage out(flat.size() + QSize(2, 2), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  // The shape grown by a pixel each way, then the shape itself over it.
  for (int dy = 0; dy <= 2; ++dy) {
    for (int dx = 0; dx <= 2; ++dx) {
      if (dx != 1 || dy != 1) p.drawPixmap(dx, dy, edgeShape);
    }
  }
  // Where the shape is solid only its fill shows; at its soft rim the edge shows through.
  p.drawPixmap(1, 1, fillShape);
  p.end();
  QPixmap result = QPixmap::fromImage(out);
  result.setDevicePixelRatio(glyph.devicePixelRatio());
  return result;
}

TrayArrivals::TrayArrivals(std::function<void()> arrived, std::function<bool()> keepFromQt)
    : arrived_(std::move(arrived)), keepFromQt_(std::move(keepFromQt)) {
  Display* display = x11Display();
  if (!display || !qGuiApp) return;
  manager_ = XInternAtom(display, "MANAGER", False);
  selection_ = traySelection(display);
  qGuiApp->installNativeEventFilter(this);
}

TrayArrivals::~TrayArrivals() {
  if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

bool TrayArrivals::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t" || !message) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = static_cast<const xcb_client_message_event_t*>(message);
  // A manager announces its selection on the root window: time, selection, owner.
  if (client->type != manager_ || client->format != 32 || client->data.data32[1] != selection_)
    return false;
  // After Qt has handled the announcement (it may dock its icon then).
  QMetaObject::invokeMethod(
      &context_, [this] { arrived_(); }, Qt::QueuedConnection);
  return keepFromQt_ && keepFromQt_();
}

}  // namespace ui
