#include "cast/audio/AudioRtpPacket.h"

#include <cassert>

namespace cast {

//   0        1        2        3
//  +--------+--------+--------+--------+
//  |  0x80  |  0x60  |  sequence (BE)  |   V=2 P=0 X=0 CC=0 | M=0 PT=96
//  +--------+--------+--------+--------+
//  |    timestamp (BE): uptime in ms   |   low 32 bits of a clock time, not a sample count
//  +--------+--------+--------+--------+
//  |  0x01  |  0x00  |  0x00  |  0x00  |   synchronisation source
//  +--------+--------+--------+--------+
//  |  AAC-ELD access unit, raw, <= 2036 bytes ...
void AudioRtpPacket::writeHeader(std::span<uint8_t> header, uint16_t sequence, uint32_t timestamp) {
  assert(header.size() >= kHeaderBytes);
  header[0] = 0x80;
  header[1] = 0x60;
  header[2] = static_cast<uint8_t>(sequence >> 8);
  header[3] = static_cast<uint8_t>(sequence);
  header[4] = static_cast<uint8_t>(timestamp >> 24);
  header[5] = static_cast<uint8_t>(timestamp >> 16);
  header[6] = static_cast<uint8_t>(timestamp >> 8);
  header[7] = static_cast<uint8_t>(timestamp);
  header[8] = 0x01;
  header[9] = 0x00;
  header[10] = 0x00;
  header[11] = 0x00;
}

void AudioRtpPacket::setSequence(std::span<uint8_t> packet, uint16_t sequence) {
  assert(packet.size() >= kHeaderBytes);
  packet[2] = static_cast<uint8_t>(sequence >> 8);
  packet[3] = static_cast<uint8_t>(sequence);
}

}  // namespace cast
