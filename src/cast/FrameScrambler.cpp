/*
 * Builds a scramble key from the settings and applies it in place to the first 16 bytes of a
 * payload. fromSettings() starts with the built-in key and replaces the vector and the permutation
 * independently, so a key can mix stored and built-in halves.
 */
#include "cast/FrameScrambler.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace cast {

ScrambleKey ScrambleKey::builtIn() {
  return ScrambleKey{{0x4b, 0x6f, 0x72, 0x76, 0x69, 0x61, 0x2d, 0x53, 0x63, 0x72, 0x61, 0x6d, 0x62,
                      0x6c, 0x65, 0x21},
                     {7, 12, 3, 0, 9, 14, 5, 10, 1, 15, 6, 11, 2, 13, 8, 4}};
}

bool ScrambleKey::isPermutation(const std::array<uint32_t, 16>& p) {
  // Bit v of seen marks a value already met. Sixteen distinct values within 0..15 must cover the
  // whole range. Testing v > 15 first keeps the shift within 32 bits.
  uint32_t seen = 0;
  for (auto v : p) {
    if (v > 15 || (seen & (1u << v))) return false;
    seen |= 1u << v;
  }
  return true;
}

ScrambleKey ScrambleKey::fromSettings(const foundation::UserDefaults& defaults) {
  ScrambleKey key = builtIn();
  auto readSixteen = [&](const char* name, auto& out, uint32_t max) -> bool {
    auto value = defaults.arrayForKey(name);
    if (!value) return false;
    if (!value->is_array() || value->size() != 16) {
      // The values themselves are never logged.
      KLOG_WARN("setting %s does not hold 16 values; using the built-in ones", name);
      return false;
    }
    // Values collect in tmp, so a bad one at any position leaves out untouched.
    std::remove_reference_t<decltype(out)> tmp{};
    for (size_t i = 0; i < 16; ++i) {
      const auto& v = (*value)[i];
      if (!v.is_number_integer() || v.template get<int64_t>() < 0 ||
          v.template get<int64_t>() > int64_t(max)) {
        KLOG_WARN("setting %s holds a value out of range; using the built-in ones", name);
        return false;
      }
      tmp[i] = static_cast<typename decltype(tmp)::value_type>(v.template get<int64_t>());
    }
    out = tmp;
    return true;
  };
  readSixteen(kVectorKey, key.vector, 255);
  // Read into a separate array because values within range can still repeat.
  std::array<uint32_t, 16> perm{};
  if (readSixteen(kPermutationKey, perm, 15)) {
    if (isPermutation(perm)) {
      key.permutation = perm;
    } else {
      KLOG_WARN("setting %s is not a permutation of 0..15; using the built-in one",
                kPermutationKey);
    }
  }
  return key;
}

void scrambleFramePrefix(std::span<uint8_t> payload, const ScrambleKey& key) {
  if (payload.size() < 16) return;
  // The sums need their own buffer, since the permutation may read a position already overwritten.
  // With payload[0] = 250 and vector[0] = 10 the sum wraps to 4, and it lands in payload[2] if
  // permutation[2] is 0.
  uint8_t added[16];
  for (size_t i = 0; i < 16; ++i) added[i] = uint8_t(payload[i] + key.vector[i]);
  for (size_t i = 0; i < 16; ++i) payload[i] = added[key.permutation[i] & 15];
}

}  // namespace cast
