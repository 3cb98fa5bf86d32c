#include "platform/foundation/PeerDocumentLimits.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "support/DeepDocuments.h"

namespace {

using foundation::binaryPlistWithinLimits;
using foundation::jsonNestingWithin;
using foundation::kPeerDocumentMaxDepth;
using foundation::plistWithinLimits;
using foundation::xmlNestingWithin;
using testsupport::nestedArraysBplist;
using testsupport::nestedJson;
using testsupport::nestedXmlPlist;
using testsupport::sharedArraysBplist;

TEST(PeerDocumentLimits, JsonNesting) {
  const struct {
    const char* what;
    std::string text;
    bool within;
  } cases[] = {
      {"a flat message", R"({"heartbeat": 5, "name": "Room 1"})", true},
      {"not JSON at all", "no brackets here", true},
      {"at the limit", nestedJson(kPeerDocumentMaxDepth - 1, "k"), true},
      {"one level over", nestedJson(kPeerDocumentMaxDepth, "k"), false},
      {"a megabyte of arrays", nestedJson(500000), false},
      {"brackets in a string", R"({"k": ")" + std::string(1000, '[') + R"("})", true},
      {"an escaped quote keeps the string open", R"({"k": "\")" + std::string(1000, '{') + R"("})",
       true},
      {"an escaped backslash ends before the quote", R"(["\\", )" + nestedJson(100) + "]", false},
      {"closing brackets first", std::string(1000, ']') + nestedJson(10), true},
      {"unclosed arrays count", std::string(kPeerDocumentMaxDepth + 1, '['), false},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonNestingWithin(c.text), c.within) << c.what;
}

TEST(PeerDocumentLimits, BinaryPropertyListNestingAndExpansion) {
  // The most levels of doubly shared arrays whose copies stay within the object limit.
  const size_t kSharedLevels = size_t(std::bit_width(foundation::kPeerPlistMaxObjects)) - 2;
  ASSERT_LE((size_t(2) << kSharedLevels) - 1, foundation::kPeerPlistMaxObjects);
  ASSERT_GT((size_t(4) << kSharedLevels) - 1, foundation::kPeerPlistMaxObjects);
  const struct {
    const char* what;
    std::string data;
    bool within;
  } cases[] = {
      {"arrays at the limit", nestedArraysBplist(kPeerDocumentMaxDepth), true},
      {"arrays one over", nestedArraysBplist(kPeerDocumentMaxDepth + 1), false},
      {"a dictionary and arrays at the limit", nestedArraysBplist(kPeerDocumentMaxDepth - 1, true),
       true},
      {"a dictionary and arrays one over", nestedArraysBplist(kPeerDocumentMaxDepth, true), false},
      {"the SETUP that crashed", nestedArraysBplist(200000, true), false},
      // 2^(n+1) - 1 objects once every reference is copied.
      {"shared references up to the object limit", sharedArraysBplist(kSharedLevels), true},
      {"shared references over the object limit", sharedArraysBplist(kSharedLevels + 1), false},
      {"shared references that stand for 2^41 objects", sharedArraysBplist(40), false},
  };
  for (const auto& c : cases) EXPECT_EQ(binaryPlistWithinLimits(c.data), c.within) << c.what;
}

// Lists whose tables or references point outside the data are refused, not read past.
TEST(PeerDocumentLimits, BinaryPropertyListOutsideItsBytes) {
  const std::string good = nestedArraysBplist(3, true);
  ASSERT_TRUE(binaryPlistWithinLimits(good));
  const size_t trailer = good.size() - 32;
  const size_t table = good.size() - 32 - 4 * 6;  // six objects of 4-byte offsets
  auto with = [&](size_t at, std::string bytes) {
    std::string out = good;
    out.replace(at, bytes.size(), bytes);
    return out;
  };
  const struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"no trailer", good.substr(0, 40)},
      {"another version", with(6, "01")},
      {"no offset size", with(trailer + 6, std::string(1, '\0'))},
      {"references of 9 bytes", with(trailer + 7, "\x09")},
      {"no objects", with(trailer + 8, std::string(8, '\0'))},
      {"a top object past the last", with(trailer + 16, std::string("\0\0\0\0\0\0\0\x06", 8))},
      {"a table past the data", with(trailer + 24, std::string("\0\0\0\0\0\x10\0\0", 8))},
      {"a table inside the header", with(trailer + 24, std::string("\0\0\0\0\0\0\0\x04", 8))},
      {"more objects than the table holds",
       with(trailer + 8, std::string("\0\0\0\0\0\x01\0\0", 8))},
      {"an object inside the header", with(table + 4, std::string("\0\0\0\0", 4))},
      {"an object offset past the table", with(table + 8, std::string("\x7f\0\0\0", 4))},
      {"a reference past the last object", with(9, std::string("\0\0\0\x09", 4))},
      {"a count past the data", with(8, "\xDE")},
      {"a long count past the data", with(8, "\xDF\x13\x7f\xff\xff\xff\xff\xff\xff\xff")},
      {"a dictionary that holds itself", with(table + 8, std::string("\0\0\0\x08", 4))},
  };
  for (const auto& c : cases) EXPECT_FALSE(binaryPlistWithinLimits(c.data)) << c.what;
}

TEST(PeerDocumentLimits, XmlPropertyListNesting) {
  const std::string head = "<?xml version=\"1.0\"?><!DOCTYPE plist><plist version=\"1.0\">";
  const struct {
    const char* what;
    std::string text;
    bool within;
  } cases[] = {
      {"at the limit", nestedXmlPlist(kPeerDocumentMaxDepth), true},
      {"one over", nestedXmlPlist(kPeerDocumentMaxDepth + 1), false},
      {"a megabyte of arrays", nestedXmlPlist(100000), false},
      {"empty elements",
       head + "<dict>" + std::string(1000, ' ') + "<array/><dict/></dict></plist>", true},
      {"comments and character data",
       head + "<array><!--" + std::string(100, '<') + "<array>" + "--><string><![CDATA[" +
           nestedXmlPlist(100) + "]]></string></array></plist>",
       true},
      {"siblings", head + "<array>" + std::string(1000, ' ') + "</array><array></array></plist>",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xmlNestingWithin(c.text), c.within) << c.what;
    EXPECT_EQ(plistWithinLimits(c.text), c.within) << c.what;
  }
  // Either form, told apart the way the property-list library does.
  EXPECT_TRUE(plistWithinLimits(nestedArraysBplist(10)));
  EXPECT_FALSE(plistWithinLimits(nestedArraysBplist(100)));
}

}  // namespace
