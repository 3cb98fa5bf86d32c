/*
 * Checks the limits put on JSON and property lists from a peer: how deep they nest, how much they
 * expand to, and whether their strings are proper text. Most tests run a table of documents, each
 * with the verdict it must get, through a check for one form. Property lists go through
 * plistWithinLimits as well, which has to tell binary from XML itself and agree with the check for
 * that form. Small builders below assemble binary lists byte by byte, so that a case can hold
 * content that a normal writer would not produce.
 */
#include "platform/foundation/PeerDocumentLimits.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "support/DeepDocuments.h"

namespace {

using foundation::binaryPlistWithinLimits;
using foundation::jsonExpandedBytes;
using foundation::jsonNestingWithin;
using foundation::jsonWithinLimits;
using foundation::kPeerDocumentMaxDepth;
using foundation::kPeerDocumentMaxExpandedBytes;
using foundation::plistWithinLimits;
using foundation::xmlNestingWithin;
using testsupport::nestedArraysBplist;
using testsupport::nestedJson;
using testsupport::nestedXmlPlist;
using testsupport::sharedArraysBplist;
using testsupport::sharedStringBplist;
using testsupport::deepdoc_detail::bplist;
using testsupport::deepdoc_detail::counted;
using testsupport::deepdoc_detail::ref;

constexpr size_t kMiB = size_t(1) << 20;

// {key: value} from the two objects as written in a binary property list.
std::string dictionaryOf(const std::string& key, const std::string& value) {
  // Object 0 is the dictionary: 0xD1 marks one with a single pair, and its two references name the
  // key and the value by their places in this list, 1 and 2.
  return bplist({"\xD1" + ref(1) + ref(2), key, value});
}
// The bytes go in unchecked, so a case can put a NUL or a byte past 127 under the marker for 7-bit
// text.
std::string ascii(const std::string& text) { return counted(0x50, text.size()) + text; }
std::string utf16(const std::u16string& text) {
  // The count is in 16-bit units, not bytes or characters: U+1F600 is a surrogate pair and counts
  // as 2, with four bytes after the marker.
  std::string out = counted(0x60, text.size());
  for (char16_t c : text) {
    // The format stores the high byte first, so U+4E00 is written as 4E 00.
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}
// Data may hold any bytes, so it serves as the counterpart that must pass where a string with the
// same bytes is refused.
std::string data(const std::string& bytes) { return counted(0x40, bytes.size()) + bytes; }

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
  // Passing a key to nestedJson adds a level, so the limit less one is exactly at the limit and
  // the limit itself is one over. A thousand closing brackets ahead of ten levels still pass:
  // closers with nothing open must not upset the count.
  for (const auto& c : cases) EXPECT_EQ(jsonNestingWithin(c.text), c.within) << c.what;
}

TEST(PeerDocumentLimits, JsonExpansion) {
  // Shapes at their most costly per byte, against the peak the JSON library was measured to
  // allocate for them: the bound stays at or above it, and a few hundred kilobytes of text
  // always pass.
  auto repeated = [](const std::string& open, const std::string& item, size_t n,
                     const std::string& close) {
    std::string out = open;
    // The comma goes before each item but the first, so three items "0" between brackets give
    // [0,0,0], which is valid JSON.
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out + close;
  };
  const struct {
    const char* what;
    std::string text;
    double measuredPerByte;
  } shapes[] = {
      {"empty objects", repeated("[", "{}", 100000, "]"), 30.1},
      {"objects of one member", repeated("[", R"({"":0})", 100000, "]"), 25.9},
      {"one long string", "[\"" + std::string(kMiB - 2, 'a') + "\"]", 5.9},
      {"numbers", repeated("[", "0", 100000, "]"), 15.8},
  };
  for (const auto& c : shapes) {
    // For the empty objects the text is 2 brackets, 200,000 braces and 99,999 commas, 300,001
    // bytes. At 30.1 bytes each, the bound must come to at least about 9.03 million. An estimate
    // that falls below a measured peak would let through documents that cost more than the limit
    // allows.
    EXPECT_GE(double(jsonExpandedBytes(c.text)), c.measuredPerByte * double(c.text.size()))
        << c.what;
  }
  EXPECT_TRUE(jsonWithinLimits(repeated("[", "{}", 100000, "]")));
  EXPECT_TRUE(jsonWithinLimits(R"({"name": ")" + std::string(2 * kMiB, 'a') + R"("})"));
  // This text is 1.2 MB, shorter than the 2 MiB string that has just passed, yet it is refused:
  // the expanded size decides, not the length of the text.
  EXPECT_FALSE(jsonWithinLimits(repeated("[", "{}", 400000, "]")));
  EXPECT_FALSE(jsonWithinLimits(R"({"name": ")" + std::string(3 * kMiB, 'a') + R"("})"));
  // Brackets and colons inside strings are characters; nesting still counts.
  EXPECT_EQ(jsonExpandedBytes(R"(["[{:,"])"), jsonExpandedBytes(R"(["abcd"])"));
  EXPECT_FALSE(jsonWithinLimits(nestedJson(kPeerDocumentMaxDepth, "k")));
}

TEST(PeerDocumentLimits, BinaryPropertyListNestingAndExpansion) {
  // The most levels of doubly shared arrays whose copies stay within the object limit.
  const size_t kSharedLevels = size_t(std::bit_width(foundation::kPeerPlistMaxObjects)) - 2;
  // These hold the derivation above to the limit's real value. If the limit were 1000, bit_width
  // would be 10 and the levels 8: 2^9 - 1 = 511 objects fit, and one more level makes 1023, which
  // do not. A limit of exactly 1023 would trip the second assert, since the extra level would then
  // still fit.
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
      // Within the object limit, each copy of a string counts with its characters.
      {"a 1 MB string", sharedStringBplist({1}, kMiB), true},
      {"a 1 MB string referred to 15 times", sharedStringBplist({15}, kMiB), true},
      {"a 1 MB string referred to 17 times", sharedStringBplist({17}, kMiB), false},
      {"the SETUP that asked for 8.6 GB: a 1 MB string referred to 8,184 times",
       sharedStringBplist({8184}, kMiB), false},
      {"a 4 KB reply standing for 26 MB of copies", sharedStringBplist({90, 89}, 3200), false},
      {"the same in UTF-16", sharedStringBplist({90, 89}, 1600, true), false},
      {"a 4 MB body of one UTF-16 string", sharedStringBplist({1}, 2 * kMiB, true), true},
  };
  // Where sharedStringBplist gets two counts, they multiply: {90, 89} stands for 8,010 copies,
  // which at 3,200 bytes each make about 25.6 million. The UTF-16 variant has half the characters
  // at two bytes each, so it stands for the same amount.
  for (const auto& c : cases) EXPECT_EQ(binaryPlistWithinLimits(c.data), c.within) << c.what;
  // Confirms that the refused list is itself under 4 KB, so its size as received gives no hint of
  // what it expands to.
  EXPECT_LT(sharedStringBplist({90, 89}, 3200).size(), size_t(4096));
}

// The property-list library hands a string or key holding U+0000 to a getter that asserts it
// holds none, and the process aborts: such lists are refused in every width the format has.
TEST(PeerDocumentLimits, BinaryPropertyListStringsHoldingNul) {
  // The integer 1 in one byte: 0x10 is the marker and 0x01 the value. It is acceptable in itself,
  // so the cases that use it turn on their key alone.
  const std::string one = std::string("\x10\x01", 2);
  const struct {
    const char* what;
    // Strings with a NUL inside are built with an explicit length. From a bare literal the
    // constructor would stop at the NUL, and the case would no longer hold what it is meant to
    // test.
    std::string data;
    bool within;
  } cases[] = {
      {"the 55-byte reply {\"s\": \"\u00e9\\0b\"}", testsupport::nulStringBplist(), false},
      {"a UTF-16 value", dictionaryOf(ascii("s"), utf16(u"\u00e9b")), true},
      {"a UTF-16 value holding NUL first",
       dictionaryOf(ascii("s"), utf16(std::u16string(u"\0b", 2))), false},
      {"a UTF-16 value holding NUL last",
       dictionaryOf(ascii("s"), utf16(std::u16string(u"b\0", 2))), false},
      {"UTF-16 units with a zero byte", dictionaryOf(ascii("s"), utf16(u"\u0100\u4e00")), true},
      {"a surrogate pair", dictionaryOf(ascii("s"), utf16(u"\U0001F600")), true},
      {"a long UTF-16 value holding NUL",
       dictionaryOf(ascii("s"), utf16(std::u16string(300, u'x') + u'\0')), false},
      {"an ASCII value", dictionaryOf(ascii("s"), ascii("ab")), true},
      {"an ASCII value holding NUL", dictionaryOf(ascii("s"), ascii(std::string("a\0b", 3))),
       false},
      {"a long ASCII value holding NUL",
       dictionaryOf(ascii("s"), ascii(std::string(70000, 'x') + '\0')), false},
      {"a UTF-16 key holding NUL", dictionaryOf(utf16(std::u16string(u"s\0t", 3)), one), false},
      {"an ASCII key holding NUL", dictionaryOf(ascii(std::string("s\0t", 3)), one), false},
      {"data holding NUL", dictionaryOf(ascii("s"), data(std::string("a\0b", 3))), true},
      {"a string past the objects", dictionaryOf(ascii("s"), "\x5F\x10\x7F"), false},
  };
  // The UTF-16 check has to look at whole units: U+0100 and U+4E00 are stored as 01 00 4E 00, with
  // zero bytes but no NUL character. The last case has a marker that claims 127 characters with
  // none behind it in the objects, so the length must be checked before the characters are read.
  for (const auto& c : cases) {
    EXPECT_EQ(binaryPlistWithinLimits(c.data), c.within) << c.what;
    EXPECT_EQ(plistWithinLimits(c.data), c.within) << c.what;
  }
  // Keeps the builder in step with the 55 bytes named in the table.
  EXPECT_EQ(testsupport::nulStringBplist().size(), 55u);
}

// What the library reads from a list's strings goes into JSON trees that are written out again,
// which takes UTF-8: a list whose strings are not text is refused, in every form the format
// has, and the same characters written properly pass.
TEST(PeerDocumentLimits, PropertyListStringsThatAreNotText) {
  const std::string one = std::string("\x10\x01", 2);
  // Key and value are pasted in without escaping, so that raw bytes, references and markup reach
  // the check exactly as a case spells them.
  auto xml = [](const std::string& key, const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>" + key +
           "</key><string>" + value + "</string></dict></plist>";
  };
  const struct {
    const char* what;
    // The high surrogate before a letter is written as two adjacent literals because a hex escape
    // takes in each hex digit that follows: in a single literal, the A would become part of the
    // escape.
    std::string data;
    bool within;
  } cases[] = {
      // Binary: ASCII strings hold 7-bit characters.
      {"an ASCII value with a byte past 127", dictionaryOf(ascii("s"), ascii("caf\xE9")), false},
      {"an ASCII value of 0xFF bytes", dictionaryOf(ascii("s"), ascii("\xFF\xFF")), false},
      {"an ASCII key with a byte past 127", dictionaryOf(ascii("\x80"), one), false},
      {"an ASCII value up to 127", dictionaryOf(ascii("s"), ascii("~\x7F")), true},
      {"data with every byte", dictionaryOf(ascii("s"), data("\x80\xFF\xE9")), true},
      // Binary: UTF-16 surrogates come in pairs, high then low.
      {"a lone high surrogate last", dictionaryOf(ascii("s"), utf16(u"a\xD800")), false},
      {"a high surrogate before a letter",
       dictionaryOf(ascii("s"), utf16(u"\xD800"
                                      u"A")),
       false},
      {"a lone low surrogate", dictionaryOf(ascii("s"), utf16(u"\xDC00")), false},
      {"a pair the wrong way round", dictionaryOf(ascii("s"), utf16(u"\xDE00\xD83D")), false},
      {"two high surrogates and a low one", dictionaryOf(ascii("s"), utf16(u"\xD800\xD83D\xDE00")),
       false},
      {"a UTF-16 key with a lone surrogate", dictionaryOf(utf16(u"k\xDBFF"), one), false},
      {"a pair and U+FFFF", dictionaryOf(ascii("s"), utf16(u"\U0001F600\xFFFF")), true},
      // XML: the text is UTF-8.
      {"a Latin-1 byte", xml("s", "caf\xE9"), false},
      {"an overlong slash", xml("s", "\xC0\xAF"), false},
      {"a surrogate in UTF-8 bytes", xml("s", "\xED\xA0\x80"), false},
      {"past U+10FFFF", xml("s", "\xF4\x90\x80\x80"), false},
      {"a character cut short at the end", "<plist><string>\xE2\x82", false},
      {"a stray continuation byte", xml("s", "a\x80"), false},
      {"a key with a byte that is not UTF-8", xml("\xFF", "b"), false},
      {"UTF-8 of two, three and four bytes", xml("s", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
       true},
      // XML: references name characters.
      {"&#xD800;", xml("s", "&#xD800;"), false},
      {"&#55296;", xml("s", "&#55296;"), false},
      {"&#XDC00;", xml("s", "&#XDC00;"), false},
      {"a pair as two references", xml("s", "&#xD83D;&#xDE00;"), false},
      {"a reference in a key", xml("&#xDBFF;", "b"), false},
      {"&#0;", xml("s", "&#0;"), false},
      {"past U+10FFFF by reference", xml("s", "&#x110000;"), false},
      {"a reference that wraps 32 bits", xml("s", "&#x100000041;"), false},
      {"a reference not ended", xml("s", "&#xD800"), false},
      {"a reference without digits", xml("s", "&#x;"), false},
      {"characters by reference", xml("s", "&#xE9;&#8364;&#x1F600;&amp;#xD800;"), true},
      {"&#xD800; in character data", xml("s", "<![CDATA[&#xD800;]]>"), true},
      {"&#xD800; in a comment", xml("s", "b<!-- &#xD800; -->"), true},
  };
  // References are judged by the number they name, without overflow: 0x100000041 cut to 32 bits
  // would be 0x41, the letter A, and would wrongly pass. Only real references count. In
  // "&amp;#xD800;" the reference ends at the first semicolon and the rest is plain text, and
  // inside CDATA or a comment "&#xD800;" is just characters.
  for (const auto& c : cases) {
    EXPECT_EQ(plistWithinLimits(c.data), c.within) << c.what;
    // The XML rows are kept from the binary check, which refuses data without its header and so
    // would also fail the rows expected to pass.
    if (c.data.starts_with("bplist00")) {
      EXPECT_EQ(binaryPlistWithinLimits(c.data), c.within) << c.what;
    }
  }
}

// Lists whose tables or references point outside the data are refused, not read past.
TEST(PeerDocumentLimits, BinaryPropertyListOutsideItsBytes) {
  const std::string good = nestedArraysBplist(3, true);
  // The untouched list must pass, or the refusals below would prove nothing about the bytes each
  // case changes.
  ASSERT_TRUE(binaryPlistWithinLimits(good));
  // A binary list ends in a 32-byte trailer. The cases patch these parts of it: the size of an
  // offset at +6, the size of a reference at +7, then three 8-byte numbers, high byte first: the
  // object count at +8, the top object at +16 and the start of the offset table at +24.
  const size_t trailer = good.size() - 32;
  // Object i has its offset at table + 4 * i, so table + 4 patches object 1 and table + 8 object
  // 2.
  const size_t table = good.size() - 32 - 4 * 6;  // six objects of 4-byte offsets
  // Overwrites bytes in place without changing the length, so the positions worked out above stay
  // right and each case differs from the good list in one spot only.
  auto with = [&](size_t at, std::string bytes) {
    std::string out = good;
    out.replace(at, bytes.size(), bytes);
    return out;
  };
  const struct {
    const char* what;
    // Objects are numbered from 0, so with six of them a top object of 6 is the first one out of
    // range. The first object, the dictionary, starts at byte 8, right after the header: its
    // marker is there and its first reference at byte 9. In the last case object 2 is given offset
    // 8 too, so it becomes that dictionary, and following the references would never end.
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
  // Only the binary check is called here, since some of these changes damage the header by which
  // the two forms are told apart.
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
      {"the usual header",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
       "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
       "version=\"1.0\"><dict><key>a</key><string>b</string></dict></plist>",
       true},
      // Closing tags where this count would see them and the library skips them.
      {"the 4 KB reply nesting 231 deep, closing tags hidden in <!DOCTYPE[...]>",
       testsupport::xmlPlistHidingClosers(231), false},
      {"closing tags in a quoted declaration",
       head + "<array><!DOCTYPE x \"></array>\"><array><!DOCTYPE x \"></array>\"></array></array>",
       false},
      {"closing tags in a processing instruction",
       head + "<array><?x></array>?><array><?x></array>?></array></array>", false},
      {"a quoted /> that does not close the element", head + "<array a=\"/>\"></array></plist>",
       false},
      {"a closing tag in an attribute", head + "<array a=\"</array>\"></array></plist>", false},
  };
  // Several lists with hidden closing tags open no more than two arrays, far below the limit. They
  // are refused for the construct itself, because the depth counted past it could not be relied
  // on.
  for (const auto& c : cases) {
    EXPECT_EQ(xmlNestingWithin(c.text), c.within) << c.what;
    EXPECT_EQ(plistWithinLimits(c.text), c.within) << c.what;
  }
  // Either form, told apart the way the property-list library does.
  EXPECT_TRUE(plistWithinLimits(nestedArraysBplist(10)));
  // Ten levels pass and a hundred do not, which shows that the depth limit also applies when the
  // form is detected rather than given.
  EXPECT_FALSE(plistWithinLimits(nestedArraysBplist(100)));
  // Ties the builder's output to the 4 KB named in the table, so the example stays a small
  // document that nests deep.
  EXPECT_EQ(testsupport::xmlPlistHidingClosers(231).size(), 4058u);
}

// An XML list holds no NUL; the library would keep one in a string that its getter aborts on.
// Elements count once each towards the bytes a list expands to.
TEST(PeerDocumentLimits, XmlPropertyListNulAndExpansion) {
  const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  // Makes a flat list: the elements are siblings two levels below the root, so however many there
  // are, depth cannot be what gets it refused.
  auto elements = [&](size_t n) {
    std::string out = head + "<array>";
    for (size_t i = 0; i < n; ++i) out += "<true/>";
    return out + "</array></plist>";
  };
  const struct {
    const char* what;
    std::string text;
    bool within;
  } cases[] = {
      {"a NUL in a string", head + std::string("<string>a\0b</string></plist>", 29), false},
      {"a NUL in character data",
       head + std::string("<string><![CDATA[a\0b]]></string></plist>", 41), false},
      {"a NUL in a key", head + std::string("<dict><key>a\0</key><true/></dict></plist>", 41),
       false},
      {"50,000 elements", elements(50000), true},
      {"200,000 elements", elements(200000), false},
  };
  for (const auto& c : cases) EXPECT_EQ(plistWithinLimits(c.text), c.within) << c.what;
  // 200,000 elements of 7 bytes are about 1.4 MB of text, less than an eighth of the expansion
  // limit. The refusal above therefore comes from what each element is taken to cost once parsed,
  // not from the length of the text.
  EXPECT_LT(elements(200000).size(), kPeerDocumentMaxExpandedBytes / 8);
}

}  // namespace
