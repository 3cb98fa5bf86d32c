/*
 * Pins the Hash helpers to known digests: plain MD5 and SHA functions, their keyed HMAC forms and
 * the byte-to-hex conversion. Results are compared as lower-case hex text, so a change of letter
 * case fails as surely as a wrong digest.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/Hash.h"

using namespace krlink;

TEST(Hash, KnownDigests) {
  struct Case {
    const char* what;
    std::string (*fn)(std::string_view);
    std::string text;
    const char* hex;
  };
  // The explicit length 7 keeps the NUL and "def" in the string. MD5 must still give the digest of
  // "abc", because it reads the text up to the first NUL.
  const Case cases[] = {
      {"md5 empty", Hash::md5String, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5 abc", Hash::md5String, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"md5 stops at NUL", Hash::md5String, std::string("abc\0def", 7),
       "900150983cd24fb0d6963f7d28e17f72"},
      {"sha1 abc", Hash::sha1String, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha256 abc", Hash::sha256String, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha512 abc", Hash::sha512String, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.text), c.hex) << c.what;
}

TEST(Hash, Hmacs) {
  // RFC 4231 test case 2 and its SHA-1 counterpart (RFC 2202 case 2).
  EXPECT_EQ(Hash::hmacSHA1StringWithKey("what do ya want for nothing?", "Jefe"),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(Hash::hmacSHA256StringWithKey("what do ya want for nothing?", "Jefe"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(Hash::hmacSHA512StringWithKey("what do ya want for nothing?", "Jefe"),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
            "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
}

TEST(Hash, StringFromBytes) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // Each byte gives two digits with leading zeros kept, so 0x0f becomes "0f". A zero or negative
  // count gives an empty string.
  EXPECT_EQ(Hash::stringFromBytes(bytes, 4), "000fa0ff");
  EXPECT_EQ(Hash::stringFromBytes(bytes, 0), "");
  EXPECT_EQ(Hash::stringFromBytes(bytes, -3), "");
}
