#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace cast {

// The RTP packet that carries one AAC-ELD access unit to a receiver.
struct AudioRtpPacket {
  static constexpr size_t kHeaderBytes = 12;
  static constexpr size_t kMaxPayloadBytes = 2036;
  static constexpr size_t kMaxPacketBytes = kHeaderBytes + kMaxPayloadBytes;

  // Fills the 12-byte header; `header` must hold at least kHeaderBytes.
  static void writeHeader(std::span<uint8_t> header, uint16_t sequence, uint32_t timestamp);
  // Replaces the sequence number of a packet built by writeHeader.
  static void setSequence(std::span<uint8_t> packet, uint16_t sequence);
};

}  // namespace cast
