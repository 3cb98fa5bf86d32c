/*
 * Checks the 12 header bytes written for a given sequence number and timestamp, from zero up to
 * the largest value of each, and that the byte behind them stays untouched.
 */
#include "cast/audio/AudioRtpPacket.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace cast {
namespace {

TEST(AudioRtpPacketTest, HeaderBytes) {
  struct Case {
    uint16_t sequence;
    uint32_t timestamp;
    std::array<uint8_t, 12> bytes;
  };
  // Both numbers go high byte first: timestamp 1000 is 0x3E8, so bytes 4 to 7 are 00 00 03 E8.
  const Case cases[] = {
      {0, 0, {0x80, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {1, 1000, {0x80, 0x60, 0x00, 0x01, 0x00, 0x00, 0x03, 0xE8, 0x01, 0x00, 0x00, 0x00}},
      {0x1234,
       0x89ABCDEF,
       {0x80, 0x60, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x00, 0x00, 0x00}},
      {65535, 0xFFFFFFFF, {0x80, 0x60, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 14> buffer;
    // No expected header contains 0xAA, so a header byte left unwritten fails the comparison too.
    buffer.fill(0xAA);
    AudioRtpPacket::writeHeader(buffer, c.sequence, c.timestamp);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 12),
              std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()))
        << "sequence " << c.sequence;
    EXPECT_EQ(buffer[12], 0xAA) << "nothing written behind the header";
  }
}

}  // namespace
}  // namespace cast
