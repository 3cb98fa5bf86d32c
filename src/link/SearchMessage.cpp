#include "link/SearchMessage.h"

#include <cstring>

namespace krlink {

std::array<uint8_t, SearchMessage::kSize> SearchMessage::bytes() {
  std::array<uint8_t, kSize> out{};
  constexpr size_t keywordLength = sizeof(kKeyword) - 1;
  static_assert(keywordLength == 14);
  out[12] = 0;
  out[13] = 0;
  out[14] = 0;
  out[15] = static_cast<uint8_t>(keywordLength);
  std::memcpy(out.data() + 20, kKeyword, keywordLength);
  return out;
}

}  // namespace krlink
