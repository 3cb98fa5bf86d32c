/*
 * Packs fields bit by bit, with the running bit count giving both target byte and shift.
 */
#include "codec/aaceld/BitWriter.h"

namespace aaceld {

void BitWriter::put(uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    const size_t byte = bits_ >> 3;
    if (byte >= out_.size()) {
      overflowed_ = true;
      return;
    }
    const int shift = 7 - static_cast<int>(bits_ & 7);
    // Clearing a byte at its first bit lets callers pass an uninitialised buffer.
    if (shift == 7) out_[byte] = 0;
    out_[byte] |= static_cast<uint8_t>(((value >> i) & 1u) << shift);
    ++bits_;
  }
}

void BitWriter::alignToByte() {
  while ((bits_ & 7) != 0 && !overflowed_) put(0, 1);
}

}  // namespace aaceld
