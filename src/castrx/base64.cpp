/*
 * Encodes bytes to base64 text and decodes them back, with an alphabet, padding rule and
 * whitespace rule chosen once at init. Encoding only reads that object, while the first decode
 * also fills its reverse lookup table. Decoding works on a private copy of the text: it strips
 * spaces if asked, restores absent padding, works out the exact result size and then converts
 * group by group. Each kind of decode failure has its own negative code.
 */
#include "castrx/base64.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "castrx/castrx_require.h"

namespace {
constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Character values take 0 to 63, so neither marker can be mistaken for one.
constexpr unsigned char kPad = 64;
constexpr unsigned char kInvalid = 128;

bool isBase64Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

struct base64_s {
  // 64 characters and the terminating NUL.
  char alphabet[65];
  unsigned char charmap[256];
  bool charmap_built = false;
  bool use_padding;
  bool skip_spaces;
};

// A null alphabet selects the standard one. '=' is refused because it would share a table entry
// with the padding mark, and CR and LF because they may occur as line breaks in the text.
base64_t* base64_init(const char* alphabet, int use_padding, int skip_spaces) {
  if (!alphabet) alphabet = kStandardAlphabet;
  if (std::strlen(alphabet) != 64) return nullptr;
  if (std::strpbrk(alphabet, "\r\n=")) return nullptr;
  auto* b = new (std::nothrow) base64_s();
  if (!b) return nullptr;
  std::memcpy(b->alphabet, alphabet, 65);
  b->use_padding = use_padding != 0;
  b->skip_spaces = skip_spaces != 0;
  return b;
}

void base64_destroy(base64_t* base64) { delete base64; }

// The size counts the terminating NUL, so it is one more than base64_encode returns. For 4 bytes
// it is 9 with padding (two full groups) and 7 without (4 + 2 characters).
int base64_encoded_length(base64_t* base64, int n) {
  CASTRX_REQUIRE(base64);
  if (n < 0) n = 0;
  if (base64->use_padding) return 4 * ((n + 2) / 3) + 1;
  int len = 4 * (n / 3);
  if (n % 3 == 1) len += 2;
  if (n % 3 == 2) len += 3;
  return len + 1;
}

// Every 3 bytes become 4 characters of 6 bits each, most significant first:
//   |aaaaaabb|bbbbcccc|ccdddddd|  ->  a b c d
int base64_encode(base64_t* base64, char* dst, const unsigned char* src, int n) {
  // dst needs base64_encoded_length(n) bytes, as nothing here checks its capacity.
  CASTRX_REQUIRE(base64 && dst);
  const char* alpha = base64->alphabet;
  int out = 0;
  int i = 0;
  for (; i + 3 <= n; i += 3) {
    // With the standard alphabet, 4D 61 6E splits into 19, 22, 5, 46 and becomes "TWFu".
    dst[out++] = alpha[src[i] >> 2];
    dst[out++] = alpha[((src[i] & 3) << 4) | (src[i + 1] >> 4)];
    dst[out++] = alpha[((src[i + 1] & 15) << 2) | (src[i + 2] >> 6)];
    dst[out++] = alpha[src[i + 2] & 63];
  }
  // A negative n skips the loop and must not count as a remainder either; the result is then an
  // empty string.
  int rest = n > 0 ? n - i : 0;
  // The missing low bits are sent as zeros: 4D alone gives 19 and 16, so "TQ", or "TQ==" with
  // padding.
  if (rest == 1) {
    dst[out++] = alpha[src[i] >> 2];
    dst[out++] = alpha[(src[i] & 3) << 4];
    if (base64->use_padding) {
      dst[out++] = '=';
      dst[out++] = '=';
    }
  } else if (rest == 2) {
    dst[out++] = alpha[src[i] >> 2];
    dst[out++] = alpha[((src[i] & 3) << 4) | (src[i + 1] >> 4)];
    dst[out++] = alpha[(src[i + 1] & 15) << 2];
    if (base64->use_padding) dst[out++] = '=';
  }
  dst[out] = '\0';
  return out;
}

// Returns the byte count, or a negative code with *out left untouched. On success *out is a
// malloc'd buffer that passes to the caller.
int base64_decode(base64_t* base64, unsigned char** out, const char* src, int length) {
  CASTRX_REQUIRE(base64 && out && src && length >= 0);
  if (!base64->charmap_built) {
    std::memset(base64->charmap, kInvalid, sizeof(base64->charmap));
    for (int i = 0; i < 64; i++) {
      base64->charmap[static_cast<unsigned char>(base64->alphabet[i])] =
          static_cast<unsigned char>(i);
    }
    base64->charmap[static_cast<unsigned char>('=')] = kPad;
    base64->charmap_built = true;
  }

  // The spare bytes hold the NUL and up to two '=' added below.
  char* work = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 4));
  if (!work) return -1;
  std::memcpy(work, src, static_cast<size_t>(length));
  work[length] = '\0';
  size_t len = std::strlen(work);  // the text ends at its first NUL

  if (base64->skip_spaces) {
    // Compacts in place: w never gets ahead of r, so no unread character is overwritten.
    size_t w = 0;
    for (size_t r = 0; r < len; r++) {
      if (!isBase64Space(work[r])) work[w++] = work[r];
    }
    work[w] = '\0';
    len = w;
  }

  if (!base64->use_padding) {
    // One leftover character carries just 6 bits, less than a byte, so no encoder output has that
    // length. Text that already carries its padding is a multiple of 4 and passes unchanged.
    switch (len % 4) {
      case 1: std::free(work); return -2;
      case 2:
        std::strcpy(work + len, "==");
        len += 2;
        break;
      case 3:
        std::strcpy(work + len, "=");
        len += 1;
        break;
      default: break;
    }
  }
  if (len % 4 != 0) {
    std::free(work);
    return -3;
  }

  // "TQ==" starts at 3 and loses one for each '=', leaving 1.
  size_t expected = len / 4 * 3;
  if (len >= 4 && work[len - 1] == '=') expected--;
  if (len >= 4 && work[len - 2] == '=') expected--;

  // One byte more than needed so that an empty result still gets a buffer of its own.
  unsigned char* result = static_cast<unsigned char*>(std::malloc(expected + 1));
  if (!result) {
    std::free(work);
    return -4;
  }

  const unsigned char* map = base64->charmap;
  size_t produced = 0;
  int error = 0;
  for (size_t i = 0; i + 4 <= len && !error; i += 4) {
    unsigned char a = map[static_cast<unsigned char>(work[i])];
    unsigned char b = map[static_cast<unsigned char>(work[i + 1])];
    unsigned char c = map[static_cast<unsigned char>(work[i + 2])];
    unsigned char d = map[static_cast<unsigned char>(work[i + 3])];
    if (a == kInvalid || b == kInvalid || c == kInvalid || d == kInvalid) {
      error = -5;
      break;
    }
    // Even a single byte needs two characters, so padding can only stand in the last two places of
    // a group.
    if (a == kPad || b == kPad) {
      error = -6;
      break;
    }
    // Never write past the expected size: text that goes on after a padded group is caught
    // below by the count check.
    auto emit = [&](unsigned char v) {
      if (produced < expected) result[produced] = v;
      produced++;
    };
    // "TWFu" gives (19 << 2) | (22 >> 4) = 77, which is 4D again.
    emit(static_cast<unsigned char>((a << 2) | (b >> 4)));
    if (c == kPad) continue;
    emit(static_cast<unsigned char>(((b & 15) << 4) | (c >> 2)));
    if (d == kPad) continue;
    emit(static_cast<unsigned char>(((c & 3) << 6) | d));
  }
  std::free(work);
  // "TQ==TWFu" ends here: its 8 characters promise 6 bytes, but the groups yield 1 + 3. So does
  // "TQ=x", which promises 2 and yields 1.
  if (!error && produced != expected) error = -7;
  if (error) {
    std::free(result);
    return error;
  }
  *out = result;
  return static_cast<int>(produced);
}
