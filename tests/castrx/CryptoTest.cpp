/*
 * Tests the building blocks under the castrx protocol one by one: base64, MD5 and SHA-1, digest
 * authentication, session descriptions and the RSA key. Most are checked against tables of inputs
 * with the exact result or error code. The RSA tests do the public half of each operation with
 * OpenSSL, so signing and decryption are judged by a second implementation. Small wrappers own the
 * C handles and free them when a test ends.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <filesystem>

#include "castrx/TestKey.h"
#include "castrx/base64.h"
#include "castrx/digest.h"
#include "castrx/md5.h"
#include "castrx/rsakey.h"
#include "castrx/sdp.h"
#include "castrx/sha1.h"

namespace {

using castrxtest::TestKey;

// Owns one codec and destroys it at the end of the scope; a copy would destroy the same handle
// twice. The null alphabet selects the standard one, as the "//4A" row of the encode table shows.
struct B64 {
  base64_t* b;
  B64(bool pad, bool spaces) : b(base64_init(nullptr, pad, spaces)) {}
  ~B64() { base64_destroy(b); }
  // Returns the code, and the bytes in *out on success.
  int decode(const std::string& text, std::string* out) const {
    unsigned char* raw = nullptr;
    int n = base64_decode(b, &raw, text.data(), static_cast<int>(text.size()));
    // On success the decoder hands over a buffer that the caller has to free; on a negative code
    // out is left alone.
    if (n >= 0) {
      out->assign(reinterpret_cast<char*>(raw), static_cast<size_t>(n));
      std::free(raw);
    }
    return n;
  }
  std::string encode(const std::string& bytes) const {
    // The reported length includes the terminating NUL, so the string is made that large first and
    // cut to the returned count afterwards.
    std::string out(static_cast<size_t>(base64_encoded_length(b, static_cast<int>(bytes.size()))),
                    '\0');
    int n = base64_encode(b, out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
    EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
    out.resize(static_cast<size_t>(n));
    return out;
  }
};

TEST(Base64, InitRefusesBadAlphabets) {
  std::string std64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // One character short, one too many, and three of the right length that contain padding or a
  // line break, which the decoder has to be able to tell from data.
  const std::vector<std::string> bad = {std64.substr(0, 63), std64 + "-", std64.substr(0, 63) + "=",
                                        std64.substr(0, 63) + "\r", std64.substr(0, 63) + "\n"};
  for (const auto& alpha : bad) EXPECT_EQ(base64_init(alpha.c_str(), 0, 0), nullptr) << alpha;
  base64_t* url =
      base64_init("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 0, 0);
  ASSERT_NE(url, nullptr);
  char out[8];
  const unsigned char bytes[] = {0xfb, 0xff};
  base64_encode(url, out, bytes, 2);
  // The bytes fb ff split into the 6-bit values 62, 63 and 60 (the last filled up with two zero
  // bits), which are '-', '_' and '8' in this alphabet.
  EXPECT_STREQ(out, "-_8");
  base64_destroy(url);
}

// The lengths count the NUL. One byte takes 2 characters, so 3 without padding and 4 + 1 = 5 with
// it; 256 bytes take 342 + 1 = 343 or 344 + 1 = 345.
TEST(Base64, EncodedLengths) {
  B64 nopad(false, false), pad(true, false);
  struct Row {
    int n, nopad, pad;
  };
  for (Row r :
       {Row{0, 1, 1}, Row{1, 3, 5}, Row{2, 4, 5}, Row{3, 5, 5}, Row{4, 7, 9}, Row{256, 343, 345}}) {
    EXPECT_EQ(base64_encoded_length(nopad.b, r.n), r.nopad) << r.n;
    EXPECT_EQ(base64_encoded_length(pad.b, r.n), r.pad) << r.n;
  }
  EXPECT_EQ(nopad.encode(std::string(256, '\x5a')).size(), 342u);
}

TEST(Base64, EncodeTable) {
  B64 nopad(false, false), pad(true, false);
  struct Row {
    std::string bytes, nopad, pad;
  };
  for (const Row& r : std::vector<Row>{{"", "", ""},
                                       {"f", "Zg", "Zg=="},
                                       {"fo", "Zm8", "Zm8="},
                                       {"foo", "Zm9v", "Zm9v"},
                                       {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                                       {std::string("\xff\xfe\x00", 3), "//4A", "//4A"}}) {
    EXPECT_EQ(nopad.encode(r.bytes), r.nopad);
    EXPECT_EQ(pad.encode(r.bytes), r.pad);
  }
}

// A code of 0 or more is the number of bytes decoded, and each negative code names one kind of
// refusal. The five-character row fails because a single leftover character holds only 6 bits,
// less than a byte. The row with an unskipped line feed is 8 characters long, so its length is
// acceptable and it fails on the character itself.
TEST(Base64, DecodeTable) {
  struct Row {
    const char* name;
    bool pad, spaces;
    std::string text;
    int code;
    std::string bytes;
  };
  const std::vector<Row> rows = {
      {"empty", false, false, "", 0, ""},
      {"three_chars_nopad", false, false, "Zm8", 2, "fo"},
      {"three_chars_plus_pad_nopad", false, false, "Zm8=", 2, "fo"},
      {"two_chars_nopad", false, false, "Zg", 1, "f"},
      {"full_group", true, false, "Zm9v", 3, "foo"},
      {"padded", true, false, "Zm8=", 2, "fo"},
      {"five_chars_nopad", false, false, "Zm9vY", -2, ""},
      {"three_chars_pad_on", true, false, "Zm8", -3, ""},
      {"outside_alphabet", false, false, "Zm9*", -5, ""},
      {"pad_first_in_group", true, false, "=m9v", -6, ""},
      {"pad_second_in_group", true, false, "Z=9v", -6, ""},
      {"group_after_padded_group", true, false, "Zg==Zm9v", -7, ""},
      {"lf_removed_with_skip", false, true, "Zm9v\nYmFy", 6, "foobar"},
      {"spaces_removed_with_skip", false, true, " Zm9v\r\n\tYmFy ", 6, "foobar"},
      {"lf_invalid_without_skip", false, false, "Zm9v\nYmF", -5, ""},
      {"nul_ends_text", false, false, std::string("Zm9v\0YmFy", 9), 3, "foo"},
  };
  for (const Row& r : rows) {
    B64 codec(r.pad, r.spaces);
    // A marker that decode() overwrites only on success, so the empty row also proves that an
    // empty result was really stored.
    std::string out = "untouched";
    int code = codec.decode(r.text, &out);
    EXPECT_EQ(code, r.code) << r.name;
    if (r.code >= 0) {
      EXPECT_EQ(out, r.bytes) << r.name;
    } else {
      EXPECT_EQ(out, "untouched") << r.name;
    }
  }
}

std::string hex(const unsigned char* d, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += kHex[d[i] >> 4];
    s += kHex[d[i] & 15];
  }
  return s;
}

TEST(Hashes, KnownVectors) {
  md5_context m;
  unsigned char md[16];
  md5_init(&m);
  // Fed in two pieces, to show that splitting the input does not change the digest.
  md5_update(&m, reinterpret_cast<const unsigned char*>("ab"), 2);
  md5_update(&m, reinterpret_cast<const unsigned char*>("c"), 1);
  md5_final(md, &m);
  EXPECT_EQ(hex(md, 16), "900150983cd24fb0d6963f7d28e17f72");

  sha1_context s;
  unsigned char sd[20];
  sha1_init(&s);
  sha1_update(&s, reinterpret_cast<const unsigned char*>("abc"), 3);
  sha1_final(sd, &s);
  EXPECT_EQ(hex(sd, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Digest, Rfc2617VectorWithoutQop) {
  // 32 hex digits and the terminating NUL.
  char response[33];
  digest_get_response("Mufasa", "testrealm@host.com", "Circle Of Life",
                      "dcd98b7102dd2f0e8b11d0f600bfb0c093", "GET", "/dir/index.html", response);
  EXPECT_STREQ(response, "670fd8c2df070c60b045671b8b24ff02");
}

// Starts from one valid header and changes one thing per row. The response covers the method, the
// URI and the nonce, so a header that is good for SETUP fails for ANNOUNCE, and a URI other than
// the one requested is refused.
TEST(Digest, Validation) {
  const char* nonce = "0123456789abcdef0123456789abcdef";
  char response[33];
  digest_get_response("user", "castrx", "secret", nonce, "SETUP", "rtsp://1.2.3.4/5", response);
  auto header = [&](const std::string& uri, const std::string& resp) {
    return std::string("Digest username=\"user\", realm=\"castrx\", nonce=\"") + nonce +
           "\", uri=\"" + uri + "\", response=\"" + resp + "\", algorithm=MD5";
  };
  struct Row {
    const char* name;
    std::string auth;
    const char* method;
    int valid;
  };
  const std::vector<Row> rows = {
      {"good", header("rtsp://1.2.3.4/5", response), "SETUP", 1},
      {"wrong_method", header("rtsp://1.2.3.4/5", response), "ANNOUNCE", 0},
      {"uri_differs", header("rtsp://1.2.3.4/6", response), "SETUP", 0},
      {"wrong_response", header("rtsp://1.2.3.4/5", std::string(32, '0')), "SETUP", 0},
      {"not_digest", "Basic dXNlcjpzZWNyZXQ=", "SETUP", 0},
      {"missing_fields", "Digest username=\"user\"", "SETUP", 0},
      {"other_nonce",
       std::string(
           "Digest username=\"user\", realm=\"castrx\", nonce=\"x\", uri=\"rtsp://1.2.3.4/5\", "
           "response=\"") +
           response + "\"",
       "SETUP", 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(
        digest_is_valid("castrx", "secret", nonce, r.method, "rtsp://1.2.3.4/5", r.auth.c_str()),
        r.valid)
        << r.name;
  }
  // A request without an Authorization header is passed as null and counts as not valid.
  EXPECT_EQ(digest_is_valid("castrx", "secret", nonce, "SETUP", "rtsp://1.2.3.4/5", nullptr), 0);
}

// The size argument includes the NUL: 33 gives 32 digits and 9 gives 8.
TEST(Digest, NoncesAreRandomHex) {
  char a[33], b[33];
  digest_generate_nonce(a, sizeof(a));
  digest_generate_nonce(b, sizeof(b));
  EXPECT_EQ(std::strlen(a), 32u);
  EXPECT_EQ(std::strspn(a, "0123456789abcdef"), 32u);
  // Two nonces in the same millisecond differ: they do not come from the clock.
  EXPECT_STRNE(a, b);
  char small[9];
  digest_generate_nonce(small, sizeof(small));
  EXPECT_EQ(std::strlen(small), 8u);
}

// The defaulted comparison lets a table row check all six fields at once.
struct SdpValues {
  std::string connection, rtpmap, fmtp, rsaaeskey, fpaeskey, aesiv;
  bool operator==(const SdpValues&) const = default;
};

SdpValues parseSdp(const std::string& text) {
  sdp_t* sdp = sdp_init(text.data(), static_cast<int>(text.size()));
  // Turns a missing field into a visible marker, so it cannot be confused with one that is present
  // but empty.
  auto s = [](const char* v) { return v ? std::string(v) : std::string("<null>"); };
  // The values are copied into strings before sdp_destroy, since the pointers from the getters
  // need not outlive the parsed description.
  SdpValues v{s(sdp_get_connection(sdp)), s(sdp_get_rtpmap(sdp)),   s(sdp_get_fmtp(sdp)),
              s(sdp_get_rsaaeskey(sdp)),  s(sdp_get_fpaeskey(sdp)), s(sdp_get_aesiv(sdp))};
  sdp_destroy(sdp);
  return v;
}

// Repeated key and IV lines keep the last value (KEY2, IV2), while of the two fmtp lines the one
// for 96 is returned. A last line without a line feed is ignored, which is why aesiv stays unset
// in that row, and a NUL ends the text early.
TEST(Sdp, Table) {
  const std::string lf =
      "v=0\no=iTunes 1 0 IN IP4 10.0.0.2\nc=IN IP4 10.0.0.2\nm=audio 0 RTP/AVP 96\n"
      "a=rtpmap:96 mpeg4-generic/44100/2\na=fmtp:96 mode=AAC-eld\na=fmtp:97 other\n"
      "a=rsaaeskey:KEY1\na=rsaaeskey:KEY2\na=aesiv:IV1\na=aesiv:IV2\n";
  std::string crlf;
  // Builds the same description with CRLF endings, which must parse to the same values.
  for (char c : lf) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
  const SdpValues full{
      "IN IP4 10.0.0.2", "96 mpeg4-generic/44100/2", "96 mode=AAC-eld", "KEY2", "<null>", "IV2"};

  struct Row {
    const char* name;
    std::string text;
    SdpValues want;
  };
  const std::vector<Row> rows = {
      {"lf", lf, full},
      {"crlf", crlf, full},
      {"last_line_without_lf",
       "c=IN IP4 1.2.3.4\na=aesiv:IV",
       {"IN IP4 1.2.3.4", "<null>", "<null>", "<null>", "<null>", "<null>"}},
      {"empty", "", {"<null>", "<null>", "<null>", "<null>", "<null>", "<null>"}},
      {"junk_lines_skipped",
       "x\n=\nab\na=noval\na=fpaeskey:FP\r\n",
       {"<null>", "<null>", "<null>", "<null>", "FP", "<null>"}},
      {"nul_ends_text",
       std::string("c=A\n\0c=B\n", 9),
       {"A", "<null>", "<null>", "<null>", "<null>", "<null>"}},
  };
  for (const Row& r : rows) EXPECT_EQ(parseSdp(r.text), r.want) << r.name;
}

// ---- RSA ----

struct Key {
  rsakey_t* k;
  explicit Key(const std::string& pem) : k(rsakey_init_pem(pem.c_str())) {}
  ~Key() { rsakey_destroy(k); }
};

// The raw public operation: signature^e mod n.
std::string publicRaw(const std::string& sig) {
  // Uses the test key directly and not the rsakey code, so a mistake in signing cannot cancel
  // itself out here.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(TestKey::get().pkey, nullptr);
  EVP_PKEY_verify_recover_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  std::string out(512, '\0');
  size_t outlen = out.size();
  int ok = EVP_PKEY_verify_recover(ctx, reinterpret_cast<unsigned char*>(out.data()), &outlen,
                                   reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
  EVP_PKEY_CTX_free(ctx);
  // An empty result marks a failed operation and can never equal an expected block of 256 bytes.
  if (ok != 1) return {};
  out.resize(outlen);
  return std::string(256 - outlen, '\0') + out;
}

// Builds the block that a signature must open to: 00 01, a run of FF, 00, then the data filled
// with zeros to at least 32 bytes. For 26 bytes of data the run is 256 - 32 - 3 = 221 long, and
// for 50 bytes it is 203. The total is 256 either way.
std::string expectedBlock(const std::string& data) {
  size_t mprime = std::max<size_t>(data.size(), 32);
  std::string block;
  block += '\x00';
  block += '\x01';
  block += std::string(256 - mprime - 3, '\xff');
  block += '\x00';
  block += data;
  block += std::string(mprime - data.size(), '\0');
  return block;
}

TEST(RsaKey, ChallengeSignatureVerifiesUnderPublicKey) {
  Key key(TestKey::get().pem);
  ASSERT_NE(key.k, nullptr);
  EXPECT_EQ(rsakey_length(key.k), 256);
  const unsigned char ip[4] = {127, 0, 0, 1};
  const unsigned char hw[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

  struct Row {
    const char* name;
    size_t challenge_len;
  };
  // 16 + 4 + 6 = 26 bytes are zero-filled to 32; 22 + 10 = 32 and more get no fill.
  for (Row r : {Row{"short_is_zero_filled", 16}, Row{"exactly_32", 22}, Row{"longer", 40}}) {
    std::string challenge(r.challenge_len, '\0');
    // The pattern gives each position its own value, none of them zero, so a shifted or truncated
    // challenge cannot pass for the zero fill.
    for (size_t i = 0; i < challenge.size(); i++) challenge[i] = static_cast<char>(i * 7 + 1);
    std::string b64 = castrxtest::b64NoPad(reinterpret_cast<const unsigned char*>(challenge.data()),
                                           challenge.size());
    char response[512];
    ASSERT_EQ(rsakey_sign(key.k, response, sizeof(response), b64.c_str(), ip, 4, hw, 6), 0);
    EXPECT_EQ(std::strlen(response), 342u) << r.name;
    EXPECT_EQ(std::strchr(response, '='), nullptr);
    std::string data = challenge + std::string(reinterpret_cast<const char*>(ip), 4) +
                       std::string(reinterpret_cast<const char*>(hw), 6);
    EXPECT_EQ(publicRaw(castrxtest::b64Decode(response)), expectedBlock(data)) << r.name;
  }
}

TEST(RsaKey, SignErrorCodes) {
  Key key(TestKey::get().pem);
  const unsigned char ip[4] = {127, 0, 0, 1};
  const unsigned char hw[6] = {1, 2, 3, 4, 5, 6};
  std::string c16 =
      castrxtest::b64NoPad(reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16);
  char response[512];
  // Fills the buffer with a known byte, so the check after the refused call can tell that nothing
  // was written.
  std::memset(response, 'z', sizeof(response));
  // The signature takes 342 characters and a NUL, so a buffer of 342 is one too small and 343 is
  // just enough.
  EXPECT_EQ(rsakey_sign(key.k, response, 342, c16.c_str(), ip, 4, hw, 6), -1);
  EXPECT_EQ(response[0], 'z');
  EXPECT_EQ(rsakey_sign(key.k, response, 343, c16.c_str(), ip, 4, hw, 6), 0);
  // A single base64 character does not make up a byte, so the challenge cannot be decoded.
  EXPECT_EQ(rsakey_sign(key.k, response, 512, "a", ip, 4, hw, 6), -2);
  // 235 + 4 + 6 = 245 = L - 11 is the most that fits; one more byte is refused.
  std::string fits(235, 'x'), toolong(236, 'x');
  std::string b_fits =
      castrxtest::b64NoPad(reinterpret_cast<const unsigned char*>(fits.data()), fits.size());
  std::string b_long =
      castrxtest::b64NoPad(reinterpret_cast<const unsigned char*>(toolong.data()), toolong.size());
  EXPECT_EQ(rsakey_sign(key.k, response, 512, b_fits.c_str(), ip, 4, hw, 6), 0);
  EXPECT_EQ(rsakey_sign(key.k, response, 512, b_long.c_str(), ip, 4, hw, 6), -3);
}

// Encrypts as a sender would, with SHA-1 named for both the OAEP hash and the mask function; both
// must match what rsakey_decrypt uses or the round trip fails.
std::string oaepWrap(const std::string& message) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(TestKey::get().pkey, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
  EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1());
  EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1());
  std::string out(256, '\0');
  size_t outlen = out.size();
  EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &outlen,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_PKEY_CTX_free(ctx);
  out.resize(outlen);
  return castrxtest::b64NoPad(reinterpret_cast<const unsigned char*>(out.data()), out.size());
}

// Encrypts a block exactly as given. Without padding the input has to be as long as the modulus,
// 256 bytes, and numerically smaller than it.
std::string rawWrap(const std::string& block) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(TestKey::get().pkey, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  std::string out(256, '\0');
  size_t outlen = out.size();
  EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &outlen,
                   reinterpret_cast<const unsigned char*>(block.data()), block.size());
  EVP_PKEY_CTX_free(ctx);
  return castrxtest::b64NoPad(reinterpret_cast<const unsigned char*>(out.data()), outlen);
}

// A whole round trip first, then one case for each error code: a key of 17 bytes that does not fit
// the 16-byte buffer, null arguments, text that is not base64, and a ciphertext of 257 bytes, one
// longer than the modulus.
TEST(RsaKey, OaepRoundTripAndErrors) {
  Key key(TestKey::get().pem);
  const std::string aes = "0123456789ABCDEF";
  unsigned char out[16];
  ASSERT_EQ(rsakey_decrypt(key.k, out, 16, oaepWrap(aes).c_str()), 16);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), aes);

  EXPECT_EQ(rsakey_decrypt(key.k, out, 16, oaepWrap(aes + "X").c_str()), -5);
  EXPECT_EQ(rsakey_decrypt(key.k, nullptr, 16, "abc"), -1);
  EXPECT_EQ(rsakey_decrypt(key.k, out, 16, nullptr), -1);
  EXPECT_EQ(rsakey_decrypt(key.k, out, 16, "*"), -2);
  std::string toolong(257, 'a');
  EXPECT_EQ(
      rsakey_decrypt(key.k, out, 16,
                     castrxtest::b64NoPad(reinterpret_cast<const unsigned char*>(toolong.data()),
                                          toolong.size())
                         .c_str()),
      -2);
  // A block whose padding is not OAEP yields no key at all.
  std::string junk(256, '\x11');
  // A zero first byte keeps the number below the modulus, so the raw encryption succeeds and the
  // failure is left to the padding check on decryption.
  junk[0] = '\0';
  EXPECT_EQ(rsakey_decrypt(key.k, out, 16, rawWrap(junk).c_str()), -3);
}

// The IV is only base64 and is not encrypted, so 16 bytes come out as they went in. A value of 17
// bytes is refused, not cut to fit.
TEST(RsaKey, ParseIv) {
  Key key(TestKey::get().pem);
  unsigned char iv[16];
  std::string sixteen(16, '\x42');
  std::string b = castrxtest::b64NoPad(reinterpret_cast<const unsigned char*>(sixteen.data()), 16);
  EXPECT_EQ(rsakey_parseiv(key.k, iv, 16, b.c_str()), 16);
  EXPECT_EQ(iv[15], 0x42);
  std::string b17 =
      castrxtest::b64NoPad(reinterpret_cast<const unsigned char*>(std::string(17, 'a').data()), 17);
  EXPECT_EQ(rsakey_parseiv(key.k, iv, 16, b17.c_str()), -2);
  EXPECT_EQ(rsakey_parseiv(key.k, iv, 16, "*"), -1);
  EXPECT_EQ(rsakey_parseiv(key.k, iv, 16, nullptr), -1);
}

// Signs a fixed challenge of 16 bytes. The padding holds no random bytes, so the same key always
// gives the same text, and comparing two results tells whether two handles hold the same key.
std::string signWith(rsakey_t* k) {
  const unsigned char ip[4] = {10, 0, 0, 1};
  const unsigned char hw[6] = {1, 2, 3, 4, 5, 6};
  char response[512] = {};
  EXPECT_EQ(rsakey_sign(k, response, sizeof(response), "AAECAwQFBgcICQoLDA0ODw", ip, 4, hw, 6), 0);
  return response;
}

TEST(RsaKey, PemWithCrlfReadsLikeLf) {
  // Only the line endings differ between the two texts, so a key that loads from both must sign
  // alike.
  std::string crlf;
  for (char c : TestKey::get().pem) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
  Key lf(TestKey::get().pem), cr(crlf);
  ASSERT_NE(cr.k, nullptr);
  EXPECT_EQ(signWith(lf.k), signWith(cr.k));
}

TEST(RsaKey, PemRefusals) {
  EXPECT_EQ(rsakey_init_pem(""), nullptr);
  EXPECT_EQ(rsakey_init_pem(nullptr), nullptr);
  std::string pem = TestKey::get().pem;
  // No end marker.
  EXPECT_EQ(rsakey_init_pem(pem.substr(0, pem.find("-----END")).c_str()), nullptr);
  // A damaged body (one character dropped) does not read.
  std::string damaged = pem;
  // Dropping one character leaves the markers in place but breaks the encoded data between them.
  damaged.erase(100, 1);
  EXPECT_EQ(rsakey_init_pem(damaged.c_str()), nullptr);
}

TEST(RsaKey, ComponentsWithAndWithoutCrtSignAlike) {
  // The order matters: it matches the parameter order of rsakey_init, which is called with these
  // indices below.
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                         OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                         OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  std::vector<std::vector<unsigned char>> parts;
  for (const char* n : names) {
    // Starts out null so that OpenSSL allocates the number, which is then freed once its bytes are
    // copied.
    BIGNUM* bn = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(TestKey::get().pkey, n, &bn), 1) << n;
    std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    BN_free(bn);
    parts.push_back(bytes);
  }
  auto p = [&](int i) { return parts[static_cast<size_t>(i)].data(); };
  auto l = [&](int i) { return static_cast<int>(parts[static_cast<size_t>(i)].size()); };
  rsakey_t* crt = rsakey_init(p(0), l(0), p(1), l(1), p(2), l(2), p(3), l(3), p(4), l(4), p(5),
                              l(5), p(6), l(6), p(7), l(7));
  // Passes only the modulus and the two exponents. The other five values merely speed up the
  // private operation, so the signature has to be the same without them.
  rsakey_t* plain = rsakey_init(p(0), l(0), p(1), l(1), p(2), l(2), nullptr, 0, nullptr, 0, nullptr,
                                0, nullptr, 0, nullptr, 0);
  ASSERT_NE(crt, nullptr);
  ASSERT_NE(plain, nullptr);
  Key pem(TestKey::get().pem);
  EXPECT_EQ(signWith(crt), signWith(pem.k));
  EXPECT_EQ(signWith(plain), signWith(pem.k));
  rsakey_destroy(crt);
  rsakey_destroy(plain);
}

TEST(RsaKey, KeyFileMustBeOwnerOnly) {
  // The process id keeps test runs that go on at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("castrx-key-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "castrx_key.pem";
  {
    // The inner scope closes the stream, so the key is fully written before it is read back.
    std::ofstream f(path);
    f << TestKey::get().pem;
  }
  std::string pem;
  // Mode 0644 lets group and others read the file, which gives -2 and leaves pem empty. The same
  // file is accepted once only the owner has access.
  chmod(path.c_str(), 0644);
  EXPECT_EQ(rsakey_read_pem_file(path.c_str(), &pem), -2);
  EXPECT_TRUE(pem.empty());
  chmod(path.c_str(), 0600);
  EXPECT_EQ(rsakey_read_pem_file(path.c_str(), &pem), 0);
  EXPECT_EQ(pem, TestKey::get().pem);
  EXPECT_EQ(rsakey_read_pem_file((dir / "missing.pem").c_str(), &pem), -1);
  std::filesystem::remove_all(dir);
}

}  // namespace
