/*
 * Computes the overlap area of two rectangles; gaps on both axes would otherwise multiply to a
 * positive area.
 */
#include "platform/capture/CaptureTypes.h"

#include <algorithm>

namespace capture {

double Rect::intersectionArea(const Rect& o) const {
  double w = std::min(x + width, o.x + o.width) - std::max(x, o.x);
  double h = std::min(y + height, o.y + o.height) - std::max(y, o.y);
  return (w > 0 && h > 0) ? w * h : 0;
}

}  // namespace capture
