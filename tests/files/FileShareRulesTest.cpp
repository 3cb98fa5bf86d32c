/*
 * Checks the file share's text and number rules by direct calls, with no server, socket or file:
 * escaping of paths, names for offered files, which offer addresses are accepted, and how a Range
 * header is read against a size. The tests share no state, and most are tables of input and
 * expected result, so a new rule usually means a new row.
 */
#include <gtest/gtest.h>

#include "files/KRFileShareRules.h"

namespace {

using namespace krfiles;

TEST(FileShareRules, PercentDecodingHappensOnceAndRefusesBrokenEscapes) {
  EXPECT_EQ(percentDecode("/a%20b"), "/a b");
  EXPECT_EQ(percentDecode("/a%2520b"), "/a%20b");  // once only
  EXPECT_EQ(percentDecode("/a+b"), "/a+b");
  // Decoding does not resolve dot segments, so ".." can appear only after it; a check for them has
  // to look at the decoded path.
  EXPECT_EQ(percentDecode("/%2e%2E/x"), "/../x");
  EXPECT_EQ(percentDecode("/a%2"), std::nullopt);
  EXPECT_EQ(percentDecode("/a%zz"), std::nullopt);
  // An escaped zero byte is refused although its digits are valid, as it would end the path early
  // in any C string call.
  EXPECT_EQ(percentDecode("/a%00b"), std::nullopt);
}

TEST(FileShareRules, PathsAreEscapedExceptUnreservedAndSlash) {
  EXPECT_EQ(percentEscapePath("/Boot Disk/Q3 plan.pdf"), "/Boot%20Disk/Q3%20plan.pdf");
  EXPECT_EQ(percentEscapePath("/a%b?c#d"), "/a%25b%3Fc%23d");
  // Escaping goes byte by byte, so one two-byte UTF-8 character becomes two escapes.
  EXPECT_EQ(percentEscapePath("/\xC3\xA9-_.~"), "/%C3%A9-_.~");
  // The path ends at the first '?' or '#', whichever comes first; a slash in the query plays no
  // part.
  EXPECT_EQ(requestPathOf("/a/b?x=/c#f"), "/a/b");
  EXPECT_EQ(requestPathOf("/a#f?x"), "/a");
}

TEST(FileShareRules, OfferedNamesBecomeSafeBaseNames) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"/etc/passwd", "passwd"},
      {"..", kFallbackName},
      {".", kFallbackName},
      {"", kFallbackName},
      {"a/", kFallbackName},
      {"  .hidden", "hidden"},
      {"line\nbreak\x01.txt", "linebreak.txt"},
      {"trailing. ", "trailing"},
      {"\xC3\xA9t\xC3\xA9.pdf", "\xC3\xA9t\xC3\xA9.pdf"},
  };
  // Both kinds of slash separate folders and only the last part counts. Leading dots and spaces,
  // trailing ones and control characters are dropped, and the fallback stands in when nothing is
  // left.
  for (const auto& c : cases) EXPECT_EQ(safeBaseName(c.in), c.out) << c.in;

  // Long names are cut to the cap, keeping the extension and whole UTF-8 characters.
  std::string longName;
  // 150 characters of two bytes make a stem of 300 bytes.
  for (int i = 0; i < 150; ++i) longName += "\xC3\xA9";
  std::string cut = safeBaseName(longName + ".pdf");
  EXPECT_LE(cut.size(), kMaxSafeNameBytes);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");
  EXPECT_EQ(cut.size() % 2, 0u);  // whole two-byte characters plus ".pdf"
  // A stem with no character start to cut at leaves no leading dot behind.
  EXPECT_EQ(safeBaseName(std::string(250, '\x80') + ".pdf"), "pdf");
}

TEST(FileShareRules, OfferUrlsMustBeHttpOnTheConnectedReceiver) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://10.0.0.5/a.pdf", true},
      {"https://10.0.0.5:8443/files/a.pdf?x=1", true},
      {"HTTP://10.0.0.5/a.pdf", true},
      {"http://10.0.0.6/a.pdf", false},
      {"http://10.0.0.5.evil.example/a.pdf", false},
      {"http://10.0.0.5@10.0.0.6/a.pdf", false},
      {"ftp://10.0.0.5/a.pdf", false},
      {"file:///etc/passwd", false},
      {"/a.pdf", false},
      {"", false},
  };
  // The host must equal the receiver's address as a whole: a longer name beginning with it fails,
  // and so does one where it is only the user part before '@'. The scheme's case and the port do
  // not matter.
  for (const auto& c : cases) {
    EXPECT_EQ(isAllowedOfferURL(c.url, "10.0.0.5"), c.allowed) << c.url;
  }
  // With no receiver known, no address is accepted.
  EXPECT_FALSE(isAllowedOfferURL("http://10.0.0.5/a", ""));
}

TEST(FileShareRules, ByteRangesAgainstTheFileSize) {
  using Kind = ByteRangePlan::Kind;
  // Both first and last are inclusive. In rows of another kind than Partial they are only fillers,
  // which the loop does not compare.
  const struct {
    const char* header;
    uint64_t size;
    Kind kind;
    uint64_t first, last;
  } cases[] = {
      {"", 100, Kind::Whole, 0, 0},
      {"bytes=0-9", 100, Kind::Partial, 0, 9},
      {"bytes=10-", 100, Kind::Partial, 10, 99},
      {"bytes=-10", 100, Kind::Partial, 90, 99},
      {"bytes=99-", 100, Kind::Partial, 99, 99},
      {"BYTES=5-6", 100, Kind::Partial, 5, 6},
      {" bytes= 1-2 ", 100, Kind::Partial, 1, 2},
      // Cut at the end of the file.
      {"bytes=0-99999999", 100, Kind::Partial, 0, 99},
      {"bytes=-1000", 100, Kind::Partial, 0, 99},
      {"bytes=50-99999999999999999999999", 100, Kind::Partial, 50, 99},
      // Ranges that start past the end go; with none left, nothing is sent.
      {"bytes=99999999-", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=100-", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=100-200", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=-5", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=200-300, 150-", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=0-9,99999999-", 100, Kind::Partial, 0, 9},
      {"bytes=99999999-,\t-5", 100, Kind::Partial, 95, 99},
      // Several ranges left: the whole file.
      {"bytes=0-9,20-29", 100, Kind::Whole, 0, 0},
      {"bytes=0-,0-,0-", 100, Kind::Whole, 0, 0},
      // Not a range set this server reads: the whole file.
      {"items=0-9", 100, Kind::Whole, 0, 0},
      {"Bytes = 5-6", 100, Kind::Whole, 0, 0},
      {"bytes=", 100, Kind::Whole, 0, 0},
      {"bytes=,", 100, Kind::Whole, 0, 0},
      {"bytes=9-0", 100, Kind::Whole, 0, 0},
      {"bytes=-", 100, Kind::Whole, 0, 0},
      {"bytes=abc", 100, Kind::Whole, 0, 0},
      {"bytes=1-2-3", 100, Kind::Whole, 0, 0},
      {"bytes=0x10-", 100, Kind::Whole, 0, 0},
      {"bytes=+5-", 100, Kind::Whole, 0, 0},
      {"bytes=0-1,oops", 100, Kind::Whole, 0, 0},
      {"bytes=99999999-,9-0", 100, Kind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    // For a size of 100, "bytes=-10" means the last ten bytes, 90 to 99, and "bytes=-1000" is cut
    // to start at 0. Numbers too big for 64 bits must act as very large ones, not wrap round. One
    // malformed range voids the whole header, so "bytes=99999999-,9-0" gives Whole, not
    // Unsatisfiable.
    const ByteRangePlan plan = planByteRanges(c.header, c.size);
    EXPECT_EQ(plan.kind, c.kind) << c.header << " of " << c.size;
    if (c.kind == Kind::Partial) {
      EXPECT_EQ(plan.first, c.first) << c.header << " of " << c.size;
      EXPECT_EQ(plan.last, c.last) << c.header << " of " << c.size;
    }
  }
}

}  // namespace
