/*
 * Builds and reads the 128-byte header in front of each payload on the video connection;
 * buildMediaPacket leaves the header to writeMediaHeader, so a packet made by copying and one
 * filled in place get the same bytes.
 */
#include "cast/MediaPacket.h"

#include <algorithm>

namespace cast {

// Media packet on the video connection, all fields little-endian:
//
//    0       4       6       8               16                              128
//   +-------+-------+-------+---------------+-------------------------------+------------+
//   |length | type  | 0 0   | timestamp     |  zero (112 bytes)             | payload    |
//   |u32    | u16   |       | u64, 32.32    |                               | length B   |
//   +-------+-------+-------+---------------+-------------------------------+------------+
std::vector<uint8_t> buildMediaPacket(uint16_t type, uint64_t timestamp,
                                      std::span<const uint8_t> payload) {
  std::vector<uint8_t> packet(kMediaHeaderSize + payload.size(), 0);
  std::copy(payload.begin(), payload.end(), packet.begin() + kMediaHeaderSize);
  writeMediaHeader(packet, type, timestamp);
  return packet;
}

void writeMediaHeader(std::span<uint8_t> packet, uint16_t type, uint64_t timestamp) {
  if (packet.size() < kMediaHeaderSize) return;
  // The headroom may hold old bytes and only 14 of the 128 are written below, so the rest must be
  // cleared first.
  std::fill(packet.begin(), packet.begin() + kMediaHeaderSize, uint8_t(0));
  const auto length = static_cast<uint32_t>(packet.size() - kMediaHeaderSize);
  // Lowest byte first whatever the host's order: a length of 300 goes out as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) packet[i] = uint8_t(length >> (8 * i));
  packet[4] = uint8_t(type);
  packet[5] = uint8_t(type >> 8);
  for (int i = 0; i < 8; ++i) packet[8 + i] = uint8_t(timestamp >> (8 * i));
}

uint16_t mediaPacketType(std::span<const uint8_t> packet) {
  if (packet.size() < kMediaHeaderSize) return 0;
  return uint16_t(packet[4] | packet[5] << 8);
}

uint64_t ntpTimeFromMilliseconds(uint64_t ms) {
  const uint64_t seconds = ms / 1000;
  // For 1500 ms the remainder 500 gives 0x80000000, half a second; a remainder under 1000 keeps
  // the product well within 64 bits.
  const uint64_t fraction = ((ms % 1000) * 4294967296ULL / 1000) & 0xffffffffULL;
  return (seconds << 32) + fraction;
}

}  // namespace cast
