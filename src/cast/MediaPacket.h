#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace cast {

inline constexpr size_t kMediaHeaderSize = 128;

enum MediaPacketType : uint16_t {
  kMediaCodecConfig = 0x100,       // Annex-B SPS and PPS
  kMediaPicture = 0x101,           // one picture, Annex-B
  kMediaScrambledPicture = 0x103,  // the same with its first 16 bytes scrambled
};

// The 128-byte header and payload in one buffer, ready for the socket.
std::vector<uint8_t> buildMediaPacket(uint16_t type, uint64_t timestamp,
                                      std::span<const uint8_t> payload);
// Writes the header into the first kMediaHeaderSize bytes of `packet`, headroom left in front
// of a payload already in place, so a picture is never copied behind its header. The length
// field is the rest of the packet. Does nothing to a packet shorter than the header.
void writeMediaHeader(std::span<uint8_t> packet, uint16_t type, uint64_t timestamp);

// The type written in a packet's header; 0 for a packet shorter than the header.
uint16_t mediaPacketType(std::span<const uint8_t> packet);

// 32.32 fixed-point time (seconds in the high half) of a millisecond count.
uint64_t ntpTimeFromMilliseconds(uint64_t ms);

}  // namespace cast
