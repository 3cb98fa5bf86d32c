#include "platform/capture/X11CaptureProvider.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>

#include "platform/capture/X11CaptureStream.h"
#include "platform/capture/X11Connection.h"
#include "platform/capture/X11DisplayComposer.h"
#include "platform/capture/X11ExitGate.h"
#include "platform/capture/X11ImageGrabber.h"

namespace capture {

std::shared_ptr<CaptureProvider> createX11CaptureProvider(const std::string& displayName) {
  auto conn = X11Connection::open(displayName);
  if (!conn) return nullptr;
  return std::make_shared<X11CaptureProvider>(displayName, std::move(conn));
}

X11CaptureProvider::X11CaptureProvider(std::string displayName, std::unique_ptr<X11Connection> conn)
    : displayName_(std::move(displayName)),
      conn_(std::move(conn)),
      composer_(std::make_unique<X11DisplayComposer>(*conn_)) {
  openX11ExitGate();
}

X11CaptureProvider::~X11CaptureProvider() {
  X11ExitGatePass pass;
  if (pass && conn_->isAlive()) {
    // Within the gate: the composer's last words to the server, and the connection's close.
    composer_.reset();
    conn_.reset();
    return;
  }
  // The X library is shut down, or the server was lost: the library keeps a lost server's
  // connection locked for the thread that found it gone, and a close from any other thread
  // would wait for it for good. The connection and what uses it are left as they are.
  keepPastX11Exit(std::shared_ptr<X11DisplayComposer>(std::move(composer_)));
  keepPastX11Exit(std::shared_ptr<X11Connection>(std::move(conn_)));
}

// Every question below is asked under the lock and only of a server that has not been lost:
// once one thread has found it gone, the X library keeps the connection locked for that thread
// (it expects the program to end), and any call from another thread would wait for good.

ShareableContent X11CaptureProvider::currentContent() {
  X11ExitGatePass pass;
  if (!pass) return {};
  std::lock_guard lock(mutex_);
  if (!conn_->isAlive()) return {};
  return {conn_->monitors(), conn_->windows()};
}

void X11CaptureProvider::getShareableContent(ShareableContentHandler handler) {
  // Answered from a worker, as the content list of a desktop system arrives asynchronously.
  foundation::DispatchQueue::global().async(
      [self = shared_from_this(), handler = std::move(handler)] {
        handler(self->currentContent(), std::nullopt);
      });
}

std::shared_ptr<CaptureStream> X11CaptureProvider::createStream(
    const ContentFilter& filter, const StreamConfiguration& config, CaptureStreamDelegate* delegate,
    std::shared_ptr<foundation::DispatchQueue> sampleQueue) {
  return std::make_shared<X11CaptureStream>(displayName_, filter, config, delegate,
                                            std::move(sampleQueue));
}

std::optional<WindowInfo> X11CaptureProvider::windowInfo(uint32_t windowId) {
  X11ExitGatePass pass;
  if (!pass) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!conn_->isAlive()) return std::nullopt;
  return conn_->window(windowId);
}

std::optional<DisplayInfo> X11CaptureProvider::mainDisplay() {
  X11ExitGatePass pass;
  if (!pass) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!conn_->isAlive()) return std::nullopt;
  auto monitors = conn_->monitors();
  if (monitors.empty()) return std::nullopt;
  return monitors.front();
}

std::optional<Rect> X11CaptureProvider::displayFrame(uint32_t displayId) {
  for (const auto& d : conn_->monitors()) {
    if (d.id == displayId) return d.frame;
  }
  return std::nullopt;
}

std::optional<media::RgbaImage> X11CaptureProvider::snapshotDisplay(uint32_t displayId) {
  X11ExitGatePass pass;
  if (!pass) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!conn_->isAlive()) return std::nullopt;
  auto frame = displayFrame(displayId);
  return frame ? composer_->plain(*frame) : std::nullopt;
}

std::optional<media::RgbaImage> X11CaptureProvider::snapshotDisplayExcluding(
    uint32_t displayId, const WindowExclusion& exclusion) {
  X11ExitGatePass pass;
  if (!pass) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!conn_->isAlive()) return std::nullopt;
  auto frame = displayFrame(displayId);
  return frame ? composer_->excluding(*frame, exclusion) : std::nullopt;
}

std::optional<media::RgbaImage> X11CaptureProvider::snapshotDisplayBelowWindow(uint32_t displayId,
                                                                               uint32_t windowId) {
  X11ExitGatePass pass;
  if (!pass) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!conn_->isAlive()) return std::nullopt;
  auto frame = displayFrame(displayId);
  return frame && windowId != 0 ? composer_->belowWindow(*frame, windowId) : std::nullopt;
}

std::optional<media::RgbaImage> X11CaptureProvider::snapshotWindow(uint32_t windowId) {
  X11ExitGatePass pass;
  if (!pass) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!conn_->isAlive()) return std::nullopt;
  Display* dpy = conn_->display();
  XWindowAttributes a;
  if (windowId == 0 || !XGetWindowAttributes(dpy, windowId, &a) || !conn_->sync() ||
      a.map_state != IsViewable) {
    return std::nullopt;
  }
  XCompositeRedirectWindow(dpy, windowId, CompositeRedirectAutomatic);
  Pixmap pixmap = XCompositeNameWindowPixmap(dpy, windowId);
  std::optional<media::RgbaImage> result;
  if (conn_->sync()) {
    X11ImageGrabber grabber(dpy);
    if (grabber.grab(pixmap, a.border_width, a.border_width, a.width, a.height)) {
      media::Scaler scaler;
      media::RgbaImage out;
      auto img = grabber.image();
      if (scaler.scaleToRgba(img, img.width, img.height, out)) result = std::move(out);
    }
    XFreePixmap(dpy, pixmap);
  }
  XCompositeUnredirectWindow(dpy, windowId, CompositeRedirectAutomatic);
  conn_->sync();
  return result;
}

}  // namespace capture
