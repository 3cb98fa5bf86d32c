#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace foundation {
class UserDefaults;
}

namespace cast {

// The shared values with which safety-version receivers unscramble picture packets. They
// live in the settings (never in the log): a 16-byte vector and a permutation of 0..15.
struct ScrambleKey {
  std::array<uint8_t, 16> vector{};
  std::array<uint32_t, 16> permutation{};

  static constexpr const char* kVectorKey = "KorviaVideoScrambleVector";
  static constexpr const char* kPermutationKey = "KorviaVideoScramblePermutation";

  // The values stored under the two keys, or the built-in defaults when a key is absent or
  // does not hold 16 bytes / a permutation of 0..15.
  static ScrambleKey fromSettings(const foundation::UserDefaults& defaults);
  static ScrambleKey builtIn();
  static bool isPermutation(const std::array<uint32_t, 16>& p);
};

// scrambleFramePrefix: byte i of the first 16 gets vector[i] added (mod 256), then output
// byte i = result[permutation[i]]. Payloads shorter than 16 bytes are left as they are.
void scrambleFramePrefix(std::span<uint8_t> payload, const ScrambleKey& key);

}  // namespace cast
