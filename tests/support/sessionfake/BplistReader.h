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

struct BEntry;

struct BValue {
  enum class Kind { Null, Bool, Int, Real, Data, String, Array, Dict } kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  double r = 0;
  std::string bytes;  // Data and String (UTF-8)
  std::vector<BValue> items;
  std::vector<BEntry> entries;  // a dictionary's keys and values, in file order

  const BValue* get(const std::string& key) const;
};

// A pair would need BValue complete where BValue is still being defined.
struct BEntry {
  std::string key;
  BValue value;
};

// Null when the bytes are not a well-formed binary property list.
std::optional<BValue> readBplist(std::span<const uint8_t> bytes);

}  // namespace fakecast
