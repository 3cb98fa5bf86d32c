#include "platform/ui/StatusItem.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include "platform/ui/PanelInk.h"

namespace ui {

namespace {

// Whether Qt holds an X11 icon window for the tray icon now: made when it found a tray, docked
// there, and kept until that tray's window goes.
bool qtIconDocked() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->inherits("QSystemTrayIconSys") && w->internalWinId() != 0) return true;
  }
  return false;
}

}  // namespace

StatusItem::StatusItem(QMenu* menu) : menu_(menu) {
  // On X11 the icon is made even without a tray: Qt docks it when one announces itself.
  const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
  if (!x11 && !QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = std::make_unique<QSystemTrayIcon>();
  tray_->setContextMenu(menu_);
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) activate();
                   });
  // A new tray may want other colours than the last one (or than none).
  //
  // Qt's X11 icon makes a new icon window and asks the tray to dock it each time the tray
  // changes: when the tray's window goes, into whatever tray holds the selection by then, and
  // when a tray announces itself. A panel restarted while the program is busy (or quickly) is
  // already up when the program reads the old one's end: Qt docks an icon into the new panel
  // then, and at its announcement destroys that one and docks another, so the panel is asked
  // twice, once for a window that goes at once (a panel shows it as a blank icon beside the
  // real one). And a panel that replaces one still running is announced while Qt still knows
  // the old one: Qt docks into the old one. So the announcement reaches Qt only while it holds
  // no icon: where it holds one, the icon is in the announcing tray already, or in an older one
  // whose window's end (which comes, as the old panel ends) docks it into the new one.
  if (x11) {
    arrivals_ =
        std::make_unique<TrayArrivals>([this] { showImage(); }, [] { return qtIconDocked(); });
  }
}

StatusItem::~StatusItem() = default;

bool StatusItem::hasTray() const {
  return tray_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::setActivateHandler(std::function<void()> handler) {
  onActivate_ = std::move(handler);
}

void StatusItem::activate() {
  if (onActivate_) onActivate_();
}

void StatusItem::setImage(const std::string& name, const QPixmap& image, bool glyph) {
  imageName_ = name;
  image_ = image;
  glyph_ = glyph;
  showImage();
}

void StatusItem::showImage() {
  if (!tray_) return;
  tray_->setIcon(QIcon(glyph_ ? panelGlyph(image_) : image_));
  tray_->show();
}

}  // namespace ui
