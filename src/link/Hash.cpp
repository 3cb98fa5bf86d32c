/*
 * Computes plain and keyed digests of text with OpenSSL and returns them as hex. The public
 * functions choose the algorithm and pass on to two shared helpers, which fill a stack buffer and
 * let stringFromBytes format it. A failing OpenSSL call gives an empty string.
 */
#include "link/Hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

namespace krlink {

namespace {

// Without a zero byte, find returns npos and substr keeps the whole text.
std::string_view uptoNul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string digest(const EVP_MD* md, std::string_view data) {
  // EVP_MAX_MD_SIZE has room for the longest digest; length receives the actual size, for example
  // 20 for SHA-1.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) != 1) return {};
  return Hash::stringFromBytes(out, static_cast<int32_t>(length));
}

std::string hmac(const EVP_MD* md, std::string_view data, std::string_view key) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length)) {
    return {};
  }
  return Hash::stringFromBytes(out, static_cast<int32_t>(length));
}

}  // namespace

std::string Hash::md5String(std::string_view t) { return digest(EVP_md5(), uptoNul(t)); }
std::string Hash::sha1String(std::string_view t) { return digest(EVP_sha1(), uptoNul(t)); }
std::string Hash::sha256String(std::string_view t) { return digest(EVP_sha256(), uptoNul(t)); }
std::string Hash::sha512String(std::string_view t) { return digest(EVP_sha512(), uptoNul(t)); }

std::string Hash::hmacSHA1StringWithKey(std::string_view t, std::string_view k) {
  return hmac(EVP_sha1(), t, k);
}
std::string Hash::hmacSHA256StringWithKey(std::string_view t, std::string_view k) {
  return hmac(EVP_sha256(), t, k);
}
std::string Hash::hmacSHA512StringWithKey(std::string_view t, std::string_view k) {
  return hmac(EVP_sha512(), t, k);
}

std::string Hash::stringFromBytes(const uint8_t* bytes, int32_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  if (!bytes || length <= 0) return out;
  out.reserve(static_cast<size_t>(length) * 2);
  for (int32_t i = 0; i < length; ++i) {
    // High half first, so 0xAF becomes "af".
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace krlink
