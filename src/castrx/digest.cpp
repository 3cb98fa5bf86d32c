/*
 * Creates nonces and checks HTTP digest answers for the control connection. A check parses the
 * client's header, requires its realm, nonce and uri to equal the server's values, then recomputes
 * the MD5 response from the password and compares the two.
 */
#include "castrx/digest.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "castrx/castrx_require.h"
#include "castrx/md5.h"
#include "castrx/utils.h"

namespace {

// Writes two lower-case digits per byte, high half first: 0x3f becomes "3f".
void md5Hex(const std::string& text, char out[33]) {
  md5_context ctx;
  unsigned char digest[16];
  md5_init(&ctx);
  md5_update(&ctx, reinterpret_cast<const unsigned char*>(text.data()),
             static_cast<uint32_t>(text.size()));
  md5_final(digest, &ctx);
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; i++) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[32] = '\0';
}

}  // namespace

void digest_generate_nonce(char* nonce, int size) {
  CASTRX_REQUIRE(nonce && size > 0);
  std::memset(nonce, 0, static_cast<size_t>(size));
  // The nonce must not be guessable: the clock would let a peer predict it.
  unsigned char random[16];
  // Aborts if the random source fails, rather than hand out a predictable nonce.
  CASTRX_REQUIRE(RAND_bytes(random, sizeof(random)) == 1);
  static const char kHex[] = "0123456789abcdef";
  // A full nonce needs size 33; size 17 gives 16 characters, and the memset above supplies the
  // NUL.
  for (int i = 0; i < 32 && i < size - 1; i++) {
    unsigned char byte = random[i / 2];
    nonce[i] = kHex[(i % 2 == 0) ? (byte >> 4) : (byte & 15)];
  }
}

void digest_get_response(const char* username, const char* realm, const char* password,
                         const char* nonce, const char* method, const char* uri, char* response) {
  char ha1[33];
  char ha2[33];
  md5Hex(std::string(username) + ":" + realm + ":" + password, ha1);
  md5Hex(std::string(method) + ":" + uri, ha2);
  md5Hex(std::string(ha1) + ":" + nonce + ":" + ha2, response);
}

int digest_is_valid(const char* our_realm, const char* password, const char* our_nonce,
                    const char* method, const char* our_uri, const char* authorization) {
  if (!authorization) return 0;
  if (std::strncmp(authorization, "Digest", 6) != 0) return 0;

  // utils_strsep and the trimming write into the text, so they work on a copy. The field pointers
  // point into it, so it must live until the comparison.
  std::string copy(authorization + 6);
  char* cursor = copy.data();
  const char* username = nullptr;
  const char* realm = nullptr;
  const char* nonce = nullptr;
  const char* uri = nullptr;
  const char* response = nullptr;
  struct Field {
    const char* prefix;
    const char** value;
  };
  const Field fields[] = {{"username=\"", &username},
                          {"realm=\"", &realm},
                          {"nonce=\"", &nonce},
                          {"uri=\"", &uri},
                          {"response=\"", &response}};

  while (char* piece = utils_strsep(&cursor, ",")) {
    while (*piece == ' ') piece++;
    size_t len = std::strlen(piece);
    while (len > 0 && piece[len - 1] == ' ') piece[--len] = '\0';
    // Skips pieces without a closing quote, such as algorithm=MD5.
    if (len == 0 || piece[len - 1] != '"') continue;
    piece[--len] = '\0';
    for (const Field& f : fields) {
      size_t plen = std::strlen(f.prefix);
      // For realm="x", the value starts after the 7-character prefix. A repeated field overwrites
      // the earlier one.
      if (std::strncmp(piece, f.prefix, plen) == 0) *f.value = piece + plen;
    }
  }
  if (!username || !realm || !nonce || !uri || !response) return 0;
  if (std::strcmp(realm, our_realm) != 0) return 0;
  if (std::strcmp(nonce, our_nonce) != 0) return 0;
  if (std::strcmp(uri, our_uri) != 0) return 0;

  char expected[33];
  digest_get_response(username, realm, password, nonce, method, uri, expected);
  // Must precede the comparison, which reads exactly 32 bytes.
  if (std::strlen(response) != 32) return 0;
  // Takes the same time wherever the first difference lies, so timing reveals nothing about the
  // expected value.
  return CRYPTO_memcmp(expected, response, 32) == 0 ? 1 : 0;
}
