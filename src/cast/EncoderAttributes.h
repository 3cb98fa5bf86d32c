#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace cast {

// The receiver's encoder request, posted by the cast session as the object of
// kChangeEncoderAttributeNotification: "encoder_width", "encoder_height", "encoder_fps",
// "encoder_bitrate", "encoder_req_idr", "encoder_i_interval", each read as an integer.
using EncoderAttributes = std::map<std::string, int64_t>;

inline constexpr const char* kChangeEncoderAttributeNotification = "changeEncoderAttributeRelated";
inline constexpr const char* kVirtualDisplayResolutionChangedNotification =
    "KRVirtualDisplayResolutionChanged";

inline std::optional<int64_t> attribute(const EncoderAttributes& a, const char* key) {
  auto it = a.find(key);
  if (it == a.end()) return std::nullopt;
  return it->second;
}

}  // namespace cast
