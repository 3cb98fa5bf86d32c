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

bool SearchMessage::isSearch(const uint8_t* data, size_t size) {
  if (size != kSize) return false;
  const auto search = bytes();
  // The length word and the keyword; the zero padding around them is not checked.
  return std::memcmp(data + 12, search.data() + 12, 4) == 0 &&
         std::memcmp(data + 20, search.data() + 20, sizeof(kKeyword) - 1) == 0;
}

}  // namespace krlink
