#pragma once

// Bounds how many reads (or datagrams) a fuzzer cuts its input into. A target picks its read
// length from a selector byte so that a cut falls inside every token; but fed a byte at a time,
// an input of megabytes is millions of calls, and the fixed cost of each (a queued task, a
// vector, the sanitizers' checks) alone runs past libFuzzer's per-input time limit while
// telling nothing about the parser. So an input longer than kMaxReads reads of the picked
// length is cut into reads that alternate between that length and a longer one which keeps the
// count at kMaxReads: short reads still fall all through the input, and a parser whose work per
// read grows with what it holds (what a peer sending a byte at a time finds) still shows, as
// thousands of reads of a long held buffer.

#include <algorithm>
#include <cstddef>

namespace fuzzsupport {

// Few enough that the fixed cost of as many reads, datagrams or requests stays well under a
// second under the sanitizers on a busy machine; enough that a per-read rescan of a buffer of
// any of the targets' lengths still costs minutes.
inline constexpr size_t kMaxReads = size_t(1) << 14;

// The lengths of consecutive reads of an input of `size` bytes; the caller clips the last one to
// what is left.
class ReadLengths {
 public:
  ReadLengths(size_t size, size_t step) : step_(std::max<size_t>(step, 1)), longer_(step_) {
    constexpr size_t kPairs = kMaxReads / 2;
    if (size / step_ > kMaxReads) longer_ = (size + kPairs - 1) / kPairs - step_;
  }

  size_t next() {
    shortOne_ = !shortOne_;
    return shortOne_ ? step_ : longer_;
  }

 private:
  size_t step_;
  size_t longer_;
  bool shortOne_ = false;
};

}  // namespace fuzzsupport
