#include "platform/capture/X11DisplayComposer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "platform/capture/X11Connection.h"
#include "platform/capture/X11ImageGrabber.h"
#include "platform/foundation/Log.h"

namespace capture {
namespace {

// A rectangle of pixels, [x0, x1) x [y0, y1).
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  Box intersect(const Box& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
  Box unite(const Box& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }
};

struct ImageDeleter {
  void operator()(XImage* i) const { XDestroyImage(i); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// Reads a box of a drawable in 32-bit pixels; nothing when the drawable is gone or its pixels
// are not 32 bits wide.
ImagePtr readPixels(Display* dpy, Drawable d, const Box& b) {
  ImagePtr img(XGetImage(dpy, d, b.x0, b.y0, unsigned(b.x1 - b.x0), unsigned(b.y1 - b.y0),
                         AllPlanes, ZPixmap));
  if (img && img->bits_per_pixel != 32) img.reset();
  return img;
}

}  // namespace

X11DisplayComposer::X11DisplayComposer(X11Connection& conn) : conn_(conn) {
  int event = 0, error = 0, major = 0, minor = 2;
  Display* dpy = conn_.display();
  // Naming a window's pixmap needs version 0.2.
  available_ = XCompositeQueryExtension(dpy, &event, &error) &&
               XCompositeQueryVersion(dpy, &major, &minor) && (major > 0 || minor >= 2);
}

X11DisplayComposer::~X11DisplayComposer() {
  if (redirected_ && conn_.isAlive()) {
    XCompositeUnredirectSubwindows(conn_.display(), conn_.root(), CompositeRedirectAutomatic);
    conn_.sync();
  }
}

bool X11DisplayComposer::ensureRedirected() {
  if (!available_) return false;
  if (!redirected_) {
    XCompositeRedirectSubwindows(conn_.display(), conn_.root(), CompositeRedirectAutomatic);
    redirected_ = conn_.sync();
  }
  return redirected_;
}

void X11DisplayComposer::warnUnavailable() {
  if (warned_) return;
  warned_ = true;
  KLOG_WARN("display pictures show every window: the X server lacks the Composite extension");
}

std::vector<X11DisplayComposer::TopLevel> X11DisplayComposer::stack() {
  Display* dpy = conn_.display();
  std::vector<TopLevel> out;
  Window rootRet = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, conn_.root(), &rootRet, &parent, &children, &n)) return out;
  // The server lists a parent's children bottom first.
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, children[i], &a)) continue;  // gone meanwhile
    if (a.c_class != InputOutput || a.map_state != IsViewable) continue;
    out.push_back({children[i], a.x, a.y, a.width + 2 * a.border_width,
                   a.height + 2 * a.border_width, a.depth});
  }
  if (children) XFree(children);
  return out;
}

unsigned long X11DisplayComposer::clientOf(unsigned long topLevel) {
  Display* dpy = conn_.display();
  const auto wmState = conn_.atom("WM_STATE");
  // Breadth first and not deep: window managers put the client one or two levels down.
  std::deque<std::pair<Window, int>> queue{{topLevel, 0}};
  while (!queue.empty()) {
    auto [w, depth] = queue.front();
    queue.pop_front();
    if (conn_.cardinalList(w, "WM_STATE", wmState)) return w;
    if (depth >= 3) continue;
    Window rootRet = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &rootRet, &parent, &children, &n)) continue;
    for (unsigned int i = 0; i < n; ++i) queue.emplace_back(children[i], depth + 1);
    if (children) XFree(children);
  }
  return topLevel;
}

int X11DisplayComposer::pidOf(unsigned long window) {
  auto pid = conn_.cardinalList(window, "_NET_WM_PID", XA_CARDINAL);
  return pid && !pid->empty() ? static_cast<int>((*pid)[0]) : 0;
}

std::optional<media::RgbaImage> X11DisplayComposer::plain(const Rect& region) {
  X11ImageGrabber grabber(conn_.display());
  if (!grabber.grab(conn_.root(), int(region.x), int(region.y), int(region.width),
                    int(region.height))) {
    return std::nullopt;
  }
  media::Scaler scaler;
  media::RgbaImage out;
  auto img = grabber.image();
  if (!scaler.scaleToRgba(img, img.width, img.height, out)) return std::nullopt;
  return out;
}

std::optional<media::RgbaImage> X11DisplayComposer::excluding(const Rect& region,
                                                              const WindowExclusion& exclusion) {
  if (!ensureRedirected()) {
    warnUnavailable();
    return plain(region);
  }
  auto windows = stack();
  std::vector<bool> leftOut(windows.size(), false);
  auto listed = [&](unsigned long id) {
    return std::find(exclusion.windows.begin(), exclusion.windows.end(), id) !=
           exclusion.windows.end();
  };
  for (size_t i = 0; i < windows.size(); ++i) {
    const unsigned long top = windows[i].id;
    if (listed(top)) {
      leftOut[i] = true;
      continue;
    }
    const unsigned long client = clientOf(top);
    leftOut[i] = listed(client) || (exclusion.ownerPid > 0 && pidOf(client) == exclusion.ownerPid);
  }
  return compose(region, windows, leftOut);
}

std::optional<media::RgbaImage> X11DisplayComposer::belowWindow(const Rect& region,
                                                                uint32_t windowId) {
  if (!ensureRedirected()) {
    warnUnavailable();
    return std::nullopt;
  }
  auto windows = stack();
  auto at = std::find_if(windows.begin(), windows.end(),
                         [&](const TopLevel& t) { return t.id == windowId; });
  if (at == windows.end()) {
    // Framed by a window manager: the frame stands in the stack, and the window inside it must
    // itself be shown.
    at = std::find_if(windows.begin(), windows.end(),
                      [&](const TopLevel& t) { return clientOf(t.id) == windowId; });
    XWindowAttributes a;
    if (at != windows.end() &&
        (!XGetWindowAttributes(conn_.display(), windowId, &a) || a.map_state != IsViewable)) {
      at = windows.end();
    }
  }
  if (at == windows.end()) return std::nullopt;
  std::vector<bool> leftOut(windows.size(), false);
  std::fill(leftOut.begin() + (at - windows.begin()), leftOut.end(), true);
  return compose(region, windows, leftOut);
}

std::optional<media::RgbaImage> X11DisplayComposer::compose(const Rect& region,
                                                            const std::vector<TopLevel>& windows,
                                                            const std::vector<bool>& leftOut) {
  Display* dpy = conn_.display();
  const int rx = int(region.x), ry = int(region.y);
  const int rw = int(region.width), rh = int(region.height);
  if (rw <= 0 || rh <= 0) return std::nullopt;
  const Box whole{0, 0, rw, rh};
  auto boxOf = [&](const TopLevel& t) {
    return Box{t.x - rx, t.y - ry, t.x - rx + t.width, t.y - ry + t.height}.intersect(whole);
  };

  X11ImageGrabber grabber(dpy);
  if (!grabber.grab(conn_.root(), rx, ry, rw, rh)) return std::nullopt;
  const auto screen = grabber.image();
  const size_t stride = size_t(rw) * 4;
  std::vector<uint8_t> canvas(stride * rh);
  for (int y = 0; y < rh; ++y) {
    std::memcpy(canvas.data() + y * stride, screen.data + size_t(y) * screen.stride, stride);
  }

  // Which pixels a left-out window covers: only those change.
  std::vector<uint8_t> mask(size_t(rw) * rh, 0);
  Box hole;
  for (size_t i = 0; i < windows.size(); ++i) {
    if (!leftOut[i]) continue;
    const Box b = boxOf(windows[i]);
    if (b.empty()) continue;
    for (int y = b.y0; y < b.y1; ++y)
      std::fill_n(mask.data() + size_t(y) * rw + b.x0, b.x1 - b.x0, 1);
    hole = hole.unite(b);
  }

  if (!hole.empty()) {
    // The desktop background: the pixmap a background setter published, else black.
    for (int y = hole.y0; y < hole.y1; ++y) {
      for (int x = hole.x0; x < hole.x1; ++x) {
        if (mask[size_t(y) * rw + x]) std::memset(canvas.data() + y * stride + x * 4, 0, 4);
      }
    }
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
      auto pm = conn_.cardinalList(conn_.root(), name, XA_PIXMAP);
      if (!pm || pm->empty() || (*pm)[0] == 0) continue;
      Window rootRet;
      int px, py;
      unsigned int pw, ph, border, depth;
      if (!XGetGeometry(dpy, (*pm)[0], &rootRet, &px, &py, &pw, &ph, &border, &depth)) continue;
      // The pixmap's origin is the screen's.
      const Box inPixmap = Box{-rx, -ry, int(pw) - rx, int(ph) - ry}.intersect(hole);
      if (inPixmap.empty()) break;
      auto img = readPixels(
          dpy, (*pm)[0], {inPixmap.x0 + rx, inPixmap.y0 + ry, inPixmap.x1 + rx, inPixmap.y1 + ry});
      if (!img) break;
      for (int y = inPixmap.y0; y < inPixmap.y1; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(img->data) +
                          size_t(y - inPixmap.y0) * img->bytes_per_line;
        for (int x = inPixmap.x0; x < inPixmap.x1; ++x) {
          if (mask[size_t(y) * rw + x])
            std::memcpy(canvas.data() + y * stride + x * 4, row + (x - inPixmap.x0) * 4, 4);
        }
      }
      break;
    }

    // The kept windows, bottom first, each from its own pixmap.
    for (size_t i = 0; i < windows.size(); ++i) {
      if (leftOut[i]) continue;
      const TopLevel& t = windows[i];
      const Box b = boxOf(t).intersect(hole);
      if (b.empty()) continue;
      Pixmap pixmap = XCompositeNameWindowPixmap(dpy, t.id);
      // The pixmap's origin is the window's outer corner.
      const int ox = t.x - rx, oy = t.y - ry;
      auto img = readPixels(dpy, pixmap, {b.x0 - ox, b.y0 - oy, b.x1 - ox, b.y1 - oy});
      XFreePixmap(dpy, pixmap);
      if (!img) continue;  // gone meanwhile, or not redirected
      // 32-bit windows carry premultiplied alpha: they are laid over what is below.
      const bool translucent = t.depth == 32;
      for (int y = b.y0; y < b.y1; ++y) {
        const auto* row =
            reinterpret_cast<const uint8_t*>(img->data) + size_t(y - b.y0) * img->bytes_per_line;
        for (int x = b.x0; x < b.x1; ++x) {
          if (!mask[size_t(y) * rw + x]) continue;
          const uint8_t* src = row + (x - b.x0) * 4;
          uint8_t* dst = canvas.data() + y * stride + x * 4;
          if (!translucent) {
            std::memcpy(dst, src, 4);
            continue;
          }
          const unsigned a = src[3];
          for (int c = 0; c < 3; ++c)
            dst[c] = uint8_t(std::min(255u, src[c] + dst[c] * (255 - a) / 255));
        }
      }
    }
    conn_.sync();  // errors from windows that vanished are expected; clear them here
  }

  media::Scaler scaler;
  media::RgbaImage out;
  if (!scaler.scaleToRgba({rw, rh, int(stride), canvas.data()}, rw, rh, out)) return std::nullopt;
  return out;
}

}  // namespace capture
