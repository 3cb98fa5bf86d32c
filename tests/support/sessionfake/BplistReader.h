#pragma once

// A small reader of binary property lists ("bplist00"), for the fake receiver. Written from the
// published format description; it shares nothing with the sender's own plist handling.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace fakecast {

struct BValue {
  enum class Kind { Null, Bool, Int, Real, Data, String, Array, Dict } kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  double r = 0;
  std::string bytes;  // Data and String (UTF-8)
  std::vector<BValue> items;
  std::vector<std::pair<std::string, BValue>> entries;

  const BValue* get(const std::string& key) const;
};

// Null when the bytes are not a well-formed binary property list.
std::optional<BValue> readBplist(std::span<const uint8_t> bytes);

}  // namespace fakecast
