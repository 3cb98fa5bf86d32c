#pragma once

#include <memory>
#include <string>

#include "cast/remote/RemoteScreenGeometry.h"

namespace capture {
class X11Connection;
}

namespace cast {

// Display and window frames read from the X server: XRandR monitors (the virtual extended
// display is one, named by its atom) and window positions relative to the root.
class X11RemoteScreenGeometry final : public RemoteScreenGeometry {
 public:
  // Null when no X server answers.
  static std::unique_ptr<X11RemoteScreenGeometry> open(const std::string& displayName = {});
  ~X11RemoteScreenGeometry() override;

  std::optional<capture::Rect> mainDisplayBounds() override;
  std::optional<capture::Rect> windowBounds(uint32_t windowId) override;
  std::optional<capture::Rect> displayBounds(uint64_t displayId) override;

  explicit X11RemoteScreenGeometry(std::unique_ptr<capture::X11Connection> connection);

 private:
  std::unique_ptr<capture::X11Connection> x_;
};

}  // namespace cast
