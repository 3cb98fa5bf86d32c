/*
 * Checks both ways a pin code turns into an IPv4 address. Eight letters encode the whole address,
 * and codesFor works out independently every code a receiver could show, so decoding can be tested
 * as a round trip. Six digits carry the last two octets, and the first two come from this
 * machine's own address. A PinCode must have initMaxComb called before it decodes letters, which
 * is what ready() takes care of.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/NetInterfaces.h"
#include "link/PinCode.h"

using namespace krlink;

namespace {

constexpr int64_t k26to8 = 208827064576LL;
constexpr int64_t k2to32 = 4294967296LL;

// What a receiver shows: every 8-letter code of an address (v = 26^8 - 1 - b - k * 2^32 >= 0),
// written base 26 with A = 0, most significant letter first.
std::vector<std::string> codesFor(uint32_t address) {
  // Several codes decode to one address because 26^8 is about 48.6 times 2^32. Address 0 starts at
  // v = 26^8 - 1, which is ZZZZZZZZ, and each further code lies 2^32 lower.
  std::vector<std::string> codes;
  for (int64_t v = k26to8 - 1 - address; v >= 0; v -= k2to32) {
    std::string code(8, 'A');
    int64_t rest = v;
    for (int i = 7; i >= 0; --i) {
      code[i] = static_cast<char>('A' + rest % 26);
      rest /= 26;
    }
    codes.push_back(code);
  }
  return codes;
}

PinCode ready() {
  PinCode p;
  p.initMaxComb();
  return p;
}

}  // namespace

TEST(PinCode, EightLetterExamples) {
  struct Case {
    const char* code;
    std::optional<std::string> ip;
  };
  // AAAAAAAA is v = 0, so the address is (26^8 - 1) mod 2^32 = 2668634367 = 0x9F1020FF, or
  // 159.16.32.255.
  const Case cases[] = {
      {"AAAAAAAA", "159.16.32.255"},
      {"ZZZZZZZZ", "0.0.0.0"},
      {"AAAAAAAB", "159.16.32.254"},
  };
  PinCode p = ready();
  for (const auto& c : cases) EXPECT_EQ(p.eightCharPinToIP(c.code), c.ip) << c.code;
}

TEST(PinCode, LowerCaseLetterCountsAsMinusOne) {
  PinCode p = ready();
  auto upper = p.eightCharPinToIP("AAAAAAAB");
  auto lower = p.eightCharPinToIP("AAAAAAAb");
  ASSERT_TRUE(lower.has_value());
  EXPECT_NE(upper, lower);
  // b is read as -1: v = -1, so b = 26^8 mod 2^32.
  EXPECT_EQ(lower, "159.16.33.0");
}

TEST(PinCode, NeedsInitMaxComb) {
  PinCode p;
  // Without the setup call the result is empty rather than a wrong address.
  EXPECT_EQ(p.eightCharPinToIP("AAAAAAAA"), std::nullopt);
  p.initMaxComb();
  EXPECT_EQ(p.allCharComb(), k26to8);
  EXPECT_EQ(p.all6CharComb(), 308915776);
  EXPECT_EQ(p.allIPComb(), k2to32);
}

TEST(PinCode, CodeCountPerAddress) {
  // Addresses up to 0x9F1020FF have 49 codes and higher ones 48; 0xC0A80164 is above that limit.
  EXPECT_EQ(codesFor(0xC0A80164).size(), 48u);  // 192.168.1.100
  for (uint32_t a : {0u, 0x9F1020FFu, 0xFFFFFFFFu, 0x12345678u}) {
    size_t n = codesFor(a).size();
    EXPECT_TRUE(n == 48 || n == 49) << a;
  }
}

TEST(PinCode, EightLetterRoundTripOverASampleOfTheSpace) {
  PinCode p = ready();
  // The fixed values cover both ends of the range and the two neighbours where the code count
  // changes.
  std::vector<uint32_t> sample = {0u, 1u, 0x9F1020FFu, 0x9F102100u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  // The step works out to 884517, giving 4856 addresses. The counter has 64 bits because a 32-bit
  // one would wrap and the loop would not end.
  for (uint64_t a = 0; a <= 0xFFFFFFFFull; a += 2654435761ull % 4294967291ull / 3001) {
    sample.push_back(static_cast<uint32_t>(a));
  }
  for (uint32_t address : sample) {
    std::string expected = net::InterfaceSnapshot::formatIPv4(address);
    for (const auto& code : codesFor(address)) {
      ASSERT_EQ(p.eightCharPinToIP(code), expected) << code;
    }
  }
}

TEST(PinCode, SixDigitExamples) {
  struct Case {
    const char* code;
    std::optional<std::string> own;
    std::optional<std::string> ip;
  };
  // The code is subtracted from 999999 and reduced modulo 65536: 968 = 3 * 256 + 200 gives .3.200,
  // and 999999 leaves 16959 = 66 * 256 + 63.
  const Case cases[] = {
      {"999031", "192.168.1.5", "192.168.3.200"},  // 999999 - 968
      {"000000", "192.168.1.5", "192.168.66.63"},  // 999999 wraps modulo 65536
      {"999999", "10.20.30.40", "10.20.0.0"},
      {"999031", std::nullopt, std::nullopt},      // no own address
      {"abcdef", "192.168.1.5", "192.168.66.63"},  // no digits reads as 0
  };
  PinCode p = ready();
  for (const auto& c : cases) EXPECT_EQ(p.sixNumberPinToIP(c.code, c.own), c.ip) << c.code;
}

TEST(PinCode, SixDigitRoundTrip) {
  PinCode p = ready();
  for (int third = 0; third < 256; third += 5) {
    for (int fourth = 0; fourth < 256; fourth += 7) {
      int b = third * 256 + fourth;
      char code[8];
      // The largest b is below 65536, so the code stays above 934000 and has six digits.
      std::snprintf(code, sizeof code, "%06d", 999999 - b);
      EXPECT_EQ(p.sixNumberPinToIP(code, "172.16.9.9"),
                "172.16." + std::to_string(third) + "." + std::to_string(fourth))
          << code;
    }
  }
}

TEST(PinCode, SixDigitUsesThisMachinesAddress) {
  NetInterfaces::setSourceForTesting([] {
    net::NetInterface eth;
    eth.name = "eth0";
    eth.address = "192.168.1.5";
    eth.netmask = "255.255.255.0";
    eth.up = eth.running = true;
    return net::InterfaceSnapshot({eth});
  });
  PinCode p = ready();
  // Without an address argument, the own address comes from the interface source installed above.
  EXPECT_EQ(p.sixNumberPinToIP("999031"), "192.168.3.200");
  NetInterfaces::setSourceForTesting([] { return net::InterfaceSnapshot(); });
  EXPECT_EQ(p.sixNumberPinToIP("999031"), std::nullopt);
  NetInterfaces::setSourceForTesting(nullptr);
}

TEST(PinCode, Helpers) {
  // For n of 1 or more the result is 26^(n-1), so 3 gives 676; 0 also gives 1.
  EXPECT_EQ(PinCode::get26Power(0), 1);
  EXPECT_EQ(PinCode::get26Power(1), 1);
  EXPECT_EQ(PinCode::get26Power(3), 676);
  EXPECT_EQ(PinCode::getSpecificCharAtIndex(1, "AZ"), 25);
  // INT64_MAX marks a character that is not a capital letter or an index past the end.
  EXPECT_EQ(PinCode::getSpecificCharAtIndex(0, "a"), INT64_MAX);
  EXPECT_EQ(PinCode::getSpecificCharAtIndex(5, "A"), INT64_MAX);
}
