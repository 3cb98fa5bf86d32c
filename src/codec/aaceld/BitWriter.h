#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace aaceld {

// Writes bit fields most significant bit first into a caller's byte buffer. Writing past the
// end sets overflowed() and drops the bits, so a short buffer never corrupts memory.
class BitWriter {
 public:
  explicit BitWriter(std::span<uint8_t> out) : out_(out) {}

  // Appends the low `count` bits of `value` (count <= 32).
  void put(uint32_t value, int count);
  // Pads with zero bits to the next byte boundary.
  void alignToByte();

  size_t bitCount() const { return bits_; }
  size_t byteCount() const { return (bits_ + 7) / 8; }
  bool overflowed() const { return overflowed_; }

 private:
  std::span<uint8_t> out_;
  size_t bits_ = 0;
  bool overflowed_ = false;
};

}  // namespace aaceld
