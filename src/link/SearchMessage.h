#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace krlink {

// The discovery datagram and its port.
class SearchMessage {
 public:
  static constexpr uint16_t kPort = 48689;
  static constexpr size_t kSize = 50;
  static constexpr char kKeyword[] = "FindTolmarBox:";

  //  0           12          16          20                    34             50
  //  +-----------+-----------+-----------+---------------------+--------------+
  //  | 12 x 0x00 | 00 00 00 0E| 00 00 00 00| "FindTolmarBox:"    | 16 x 0x00    |
  //  +-----------+-----------+-----------+---------------------+--------------+
  //              keyword length, big-endian  (14 bytes, no NUL)
  static std::array<uint8_t, kSize> bytes();
  // Whether a received datagram is a search (ours coming back on a broadcast network, or another
  // sender's) rather than a receiver's reply.
  static bool isSearch(const uint8_t* data, size_t size);
};

}  // namespace krlink
