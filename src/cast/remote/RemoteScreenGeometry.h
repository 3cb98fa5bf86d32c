#pragma once

#include <cstdint>
#include <optional>

#include "platform/capture/CaptureTypes.h"

namespace cast {

// The screen areas remote-control coordinates are mapped onto, in global screen pixels with
// the origin at the top left.
class RemoteScreenGeometry {
 public:
  virtual ~RemoteScreenGeometry() = default;
  // The main display (the primary monitor), or nothing.
  virtual std::optional<capture::Rect> mainDisplayBounds() = 0;
  // A top-level window's frame, or nothing when it no longer exists.
  virtual std::optional<capture::Rect> windowBounds(uint32_t windowId) = 0;
  // A display's frame (the virtual extended display is one), or nothing.
  virtual std::optional<capture::Rect> displayBounds(uint64_t displayId) = 0;
};

}  // namespace cast
