#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace krlink {

// Lower-case hexadecimal digests of text.
class Hash {
 public:
  // Over the text's bytes up to its first zero byte.
  static std::string md5String(std::string_view text);
  static std::string sha1String(std::string_view text);
  static std::string sha256String(std::string_view text);
  static std::string sha512String(std::string_view text);
  // Over the full bytes of text and key.
  static std::string hmacSHA1StringWithKey(std::string_view text, std::string_view key);
  static std::string hmacSHA256StringWithKey(std::string_view text, std::string_view key);
  static std::string hmacSHA512StringWithKey(std::string_view text, std::string_view key);
  // Two lower-case hex digits per byte; nothing for a negative length.
  static std::string stringFromBytes(const uint8_t* bytes, int32_t length);
};

}  // namespace krlink
