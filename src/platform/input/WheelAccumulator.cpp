#include "platform/input/WheelAccumulator.h"

#include <algorithm>

namespace input {

int32_t WheelAccumulator::add(int32_t pixels) {
  // A change of direction starts afresh: a leftover from the other way must not swallow the
  // first step back.
  if ((pixels > 0 && remainder_ < 0) || (pixels < 0 && remainder_ > 0)) remainder_ = 0;
  int64_t total = int64_t(remainder_) + pixels;
  int64_t clicks = total / kPixelsPerClick;
  clicks = std::clamp<int64_t>(clicks, -kMaxClicksPerCall, kMaxClicksPerCall);
  int64_t left = total - clicks * kPixelsPerClick;
  // What was cut off by the cap is dropped rather than carried.
  remainder_ = int32_t(std::clamp<int64_t>(left, -(kPixelsPerClick - 1), kPixelsPerClick - 1));
  return int32_t(clicks);
}

}  // namespace input
