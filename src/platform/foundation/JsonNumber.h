#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace foundation {

// The one reader for an integer a peer sent as a JSON number. A peer may send any number:
// 1e41, 1e300, 2.5 or 18446744073709551615 are all valid JSON, and converting such a value to
// an integer type unchecked is undefined (floating point) or silently wrong (wrap-around).
// Only a whole number that fits T is read; anything else (out of range, with a fraction, not
// finite, or not a number at all) has no reading and is to be treated like a missing field.
template <std::integral T = int64_t>
std::optional<T> checkedInteger(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    if (!std::in_range<T>(u)) return std::nullopt;
    return static_cast<T>(u);
  }
  if (value.is_number_integer()) {
    auto s = value.get<int64_t>();
    if (!std::in_range<T>(s)) return std::nullopt;
    return static_cast<T>(s);
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // [-2^63, 2^63): both bounds are exact doubles, and every whole double inside converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (d < -kLimit || d >= kLimit) return std::nullopt;
    auto s = static_cast<int64_t>(d);
    if (!std::in_range<T>(s)) return std::nullopt;
    return static_cast<T>(s);
  }
  return std::nullopt;
}

}  // namespace foundation
