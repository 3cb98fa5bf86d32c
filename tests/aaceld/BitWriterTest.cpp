/*
 * Checks how bit fields are packed into bytes and what happens when the buffer is full.
 */
#include "codec/aaceld/BitWriter.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace aaceld {
namespace {

struct BitCase {
  const char* name;
  std::vector<std::pair<uint32_t, int>> fields;  // value, bit count
  std::vector<uint8_t> bytes;                    // after byte alignment
};

TEST(BitWriterTest, PacksFieldsMostSignificantBitFirst) {
  // In "crosses bytes", 11, 111111111 and 101 join to 14 bits, and two zero bits of padding make
  // 0xFF 0xF4. In "only low bits used", the four low bits of 0xFFFFFFF0 are zero, so the high ones
  // must not leak into the result.
  const std::vector<BitCase> cases = {
      {"one bit", {{1, 1}}, {0x80}},
      {"ASC fields", {{31, 5}, {7, 6}, {4, 4}, {2, 4}, {1, 1}, {0, 10}}, {0xF8, 0xE8, 0x50, 0x00}},
      {"crosses bytes", {{0x3, 2}, {0x1FF, 9}, {0x5, 3}}, {0xFF, 0xF4}},
      {"32-bit field", {{0xDEADBEEF, 32}}, {0xDE, 0xAD, 0xBE, 0xEF}},
      {"only low bits used", {{0xFFFFFFF0, 4}, {0xF, 4}}, {0x0F}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer(8, 0xAA);  // stale bytes must be overwritten
    BitWriter w(buffer);
    for (auto [value, count] : c.fields) w.put(value, count);
    w.alignToByte();
    ASSERT_EQ(w.byteCount(), c.bytes.size()) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + w.byteCount()), c.bytes)
        << c.name;
    EXPECT_FALSE(w.overflowed()) << c.name;
  }
}

TEST(BitWriterTest, StopsAtTheEndOfTheBuffer) {
  std::vector<uint8_t> storage = {0, 0, 0x55};
  BitWriter w(std::span<uint8_t>(storage.data(), 2));
  // Filling the buffer exactly is not an overflow; only the seventeenth bit is, and it must not be
  // counted.
  w.put(0xFFFF, 16);
  EXPECT_FALSE(w.overflowed());
  w.put(1, 1);
  EXPECT_TRUE(w.overflowed());
  EXPECT_EQ(storage[2], 0x55);  // nothing written past the end
  EXPECT_EQ(w.bitCount(), 16u);
}

}  // namespace
}  // namespace aaceld
