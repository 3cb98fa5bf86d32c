/*
 * Checks IPv4 text by first limiting its characters, then splitting at the dots and adding up each
 * part's digits.
 */
#include "link/PXString.h"

namespace krlink {

bool PXString::validateIPStr(std::string_view text) {
  for (char c : text) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

bool PXString::isValidIP(const std::optional<std::string>& text) {
  if (!text || !validateIPStr(*text)) return false;
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = text->find('.', start);
    std::string_view part =
        std::string_view(*text).substr(start, dot == std::string::npos ? dot : dot - start);
    ++parts;
    unsigned value = 0;
    for (char c : part) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Tested after each digit, so a long run is refused before value can overflow; "256" fails
      // at its third digit.
      if (value > 255) return false;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace krlink
