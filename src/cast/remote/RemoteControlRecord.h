#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace cast {

// One remote-control record as the receiver sends it on the remote-control connection.
struct RemoteControlRecord {
  static constexpr size_t kSize = 16;

  uint32_t type = 0;
  int32_t value = 0;
  uint32_t tv_sec = 0;
  uint32_t tv_nsec = 0;

  // The command code, compared as a signed number.
  int32_t code() const { return static_cast<int32_t>(type); }
  // The second operand where it is a coordinate or an amount.
  int32_t secondOperand() const { return static_cast<int32_t>(tv_sec); }

  // Records follow each other with no other framing; every field is big-endian:
  //
  //   0         4         8         12        16
  //   +---------+---------+---------+---------+
  //   |  type   |  value  | tv_sec  | tv_nsec |
  //   +---------+---------+---------+---------+
  //    unsigned   signed   unsigned  unsigned
  static RemoteControlRecord decode(std::span<const uint8_t, kSize> bytes);
  std::array<uint8_t, kSize> encode() const;

  bool operator==(const RemoteControlRecord&) const = default;
};

}  // namespace cast
