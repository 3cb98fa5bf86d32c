#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krlink {

// Loose checks of typed or received IPv4 text.
class PXString {
 public:
  // Only digits and dots, exactly four parts, none above 255. An empty part counts as 0, so
  // "10..0.1" passes: this is the discovery reply filter, kept as loose as receivers expect.
  static bool isValidIP(const std::optional<std::string>& text);
  // Only digits and dots (the empty text passes).
  static bool validateIPStr(std::string_view text);
};

}  // namespace krlink
