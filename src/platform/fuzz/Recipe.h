#pragma once

// Keeps an input of megabytes (the slowest a target has met, say) as a seed of a few dozen bytes.
// An input that begins with kRecipeMark stands for a prefix, a piece repeated and a suffix,
// `length` bytes in all:
//
//   | mark (6) | length (4) | prefix length (2) | piece length (2) | prefix | piece | suffix |
//     lengths big-endian; the suffix is whatever follows the piece
//
// A target expands it before anything else and reads the result as it reads any input; the
// length is held to the target's own -max_len, so a recipe reaches no input the fuzzer could
// not send whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace fuzzsupport {

inline constexpr std::string_view kRecipeMark = "\xF0LONG:";

// When `data` is a recipe, writes what it stands for (at most maxLength bytes) into `out` and
// returns true.
inline bool expandRecipe(const uint8_t* data, size_t size, size_t maxLength,
                         std::vector<uint8_t>& out) {
  const size_t head = kRecipeMark.size() + 8;
  if (size < head || std::memcmp(data, kRecipeMark.data(), kRecipeMark.size()) != 0) return false;
  const uint8_t* at = data + kRecipeMark.size();
  const size_t length = size_t(at[0]) << 24 | size_t(at[1]) << 16 | size_t(at[2]) << 8 | at[3];
  const size_t prefix = std::min<size_t>(size_t(at[4]) << 8 | at[5], size - head);
  const size_t piece = std::min<size_t>(size_t(at[6]) << 8 | at[7], size - head - prefix);
  const uint8_t* bytes = data + head;
  const size_t suffix = size - head - prefix - piece;
  const size_t total = std::min(length, maxLength);
  out.assign(bytes, bytes + std::min(prefix, total));
  const size_t from = out.size();
  const size_t repeats = piece > 0 && from + suffix < total ? total - suffix - from : 0;
  out.resize(from + repeats);
  // The piece once, then what is written so far doubled until the repeats are filled.
  for (size_t done = 0; done < repeats;) {
    const size_t n = done == 0 ? std::min(piece, repeats) : std::min(done, repeats - done);
    std::memcpy(out.data() + from + done, done == 0 ? bytes + prefix : out.data() + from, n);
    done += n;
  }
  const size_t tail = std::min(suffix, total - out.size());
  out.insert(out.end(), bytes + prefix + piece, bytes + prefix + piece + tail);
  return true;
}

}  // namespace fuzzsupport
