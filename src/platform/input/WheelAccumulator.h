#pragma once

#include <cstdint>

namespace input {

// Turns pixel scroll amounts into whole wheel clicks, carrying what is left over to the next
// amount, so many small pixel steps (inertia) still add up to clicks. One per axis.
class WheelAccumulator {
 public:
  static constexpr int32_t kPixelsPerClick = 10;
  // Clicks are capped per call so one absurd amount can't flood the server.
  static constexpr int32_t kMaxClicksPerCall = 50;

  // Adds pixels (positive one way, negative the other) and returns the whole clicks to post,
  // with the same sign convention.
  int32_t add(int32_t pixels);
  int32_t remainder() const { return remainder_; }
  void reset() { remainder_ = 0; }

 private:
  int32_t remainder_ = 0;
};

}  // namespace input
