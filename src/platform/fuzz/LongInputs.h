#pragma once

// Lets a fuzzer reach inputs as long as its -max_len. libFuzzer's own mutations change an input
// by a few bytes at a time, so in a run of seconds no input grows past a few kilobytes however
// large -max_len is, and what only long inputs show (nesting a megabyte deep, a buffer filled to
// its limit, work that grows faster than the input) stays out of reach. One mutation in eight
// here instead repeats a piece of the input until the input has a length picked between its own
// and the longest allowed (a third of the time the longest or one byte short of it, where the
// limits lie), so "[" becomes a megabyte of "[[[[" in one step.
//
// Include it in the fuzzer's one source file: it defines libFuzzer's custom mutator.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace fuzzsupport {

inline size_t mutateLonger(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  std::minstd_rand random(seed);
  if (size == 0 || size >= maxSize || random() % 8 != 0) {
    return LLVMFuzzerMutate(data, size, maxSize);
  }
  // The piece: up to 64 bytes from anywhere in the input; its repeats follow it.
  const size_t at = random() % size;
  const size_t piece = 1 + random() % std::min<size_t>(64, size - at);
  size_t length = maxSize;
  switch (random() % 6) {
    case 0: break;
    case 1: length = maxSize - 1; break;
    default: {
      // Evenly on a logarithmic scale, so a few kilobytes are as likely as a few megabytes.
      const double low = std::log(double(size + 1));
      const double high = std::log(double(maxSize));
      const double pick = low + (high - low) * double(random() % 10000) / 10000.0;
      length = std::clamp<size_t>(size_t(std::exp(pick)), size + 1, maxSize);
      break;
    }
  }
  if (length <= size) return LLVMFuzzerMutate(data, size, maxSize);
  const size_t grow = length - size;
  const size_t after = at + piece;
  std::memmove(data + after + grow, data + after, size - after);
  for (size_t i = 0; i < grow; ++i) data[after + i] = data[at + i % piece];
  return length;
}

}  // namespace fuzzsupport

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  return fuzzsupport::mutateLonger(data, size, maxSize, seed);
}
