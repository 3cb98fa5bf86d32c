#pragma once

#include <cmath>
#include <cstdint>

namespace media {

// A rational presentation time (value / timescale seconds). An invalid time stands for "no
// time", as a picture handed to the encoder without a duration.
struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;

  static constexpr MediaTime invalid() { return {}; }
  static constexpr MediaTime make(int64_t value, int32_t timescale) { return {value, timescale}; }
  static MediaTime fromSeconds(double s, int32_t timescale = 1000000) {
    return {static_cast<int64_t>(std::llround(s * timescale)), timescale};
  }

  constexpr bool isValid() const { return timescale > 0; }
  double seconds() const {
    return isValid() ? static_cast<double>(value) / timescale : std::nan("");
  }
  // Value in microseconds (0 for an invalid time); the encoder's internal time base.
  int64_t microseconds() const {
    if (!isValid()) return 0;
    return (value / timescale) * 1000000 + (value % timescale) * 1000000 / timescale;
  }
  bool operator==(const MediaTime&) const = default;
};

}  // namespace media
