/*
 * Looks up screen areas over an X connection for mapping remote-control coordinates; it stores no
 * frames itself, and each query goes to the connection.
 */
#include "cast/remote/X11RemoteScreenGeometry.h"

#include "platform/capture/X11Connection.h"

namespace cast {

std::unique_ptr<X11RemoteScreenGeometry> X11RemoteScreenGeometry::open(
    const std::string& displayName) {
  auto connection = capture::X11Connection::open(displayName);
  if (!connection) return nullptr;
  return std::make_unique<X11RemoteScreenGeometry>(std::move(connection));
}

X11RemoteScreenGeometry::X11RemoteScreenGeometry(std::unique_ptr<capture::X11Connection> x)
    : x_(std::move(x)) {}

X11RemoteScreenGeometry::~X11RemoteScreenGeometry() = default;

std::optional<capture::Rect> X11RemoteScreenGeometry::mainDisplayBounds() {
  auto monitors = x_->monitors();
  if (!monitors.empty()) return monitors.front().frame;  // the primary comes first
  // With no monitor listed, the whole X screen from the origin stands in, so a result is returned
  // either way.
  return capture::Rect{0, 0, double(x_->screenWidth()), double(x_->screenHeight())};
}

std::optional<capture::Rect> X11RemoteScreenGeometry::windowBounds(uint32_t windowId) {
  // Zero is X11's None and names no window, so the server is not asked.
  if (windowId == 0) return std::nullopt;
  auto info = x_->window(windowId);
  if (!info) return std::nullopt;
  return info->frame;
}

std::optional<capture::Rect> X11RemoteScreenGeometry::displayBounds(uint64_t displayId) {
  for (const auto& m : x_->monitors())
    if (m.id == displayId) return m.frame;
  // A display that has been removed ends here, and the caller gets nothing.
  return std::nullopt;
}

}  // namespace cast
