#include <gtest/gtest.h>

#include "files/KRFileShareRules.h"

namespace {

using namespace krfiles;

TEST(FileShareRules, PercentDecodingHappensOnceAndRefusesBrokenEscapes) {
  EXPECT_EQ(percentDecode("/a%20b"), "/a b");
  EXPECT_EQ(percentDecode("/a%2520b"), "/a%20b");  // once only
  EXPECT_EQ(percentDecode("/a+b"), "/a+b");
  EXPECT_EQ(percentDecode("/%2e%2E/x"), "/../x");
  EXPECT_EQ(percentDecode("/a%2"), std::nullopt);
  EXPECT_EQ(percentDecode("/a%zz"), std::nullopt);
  EXPECT_EQ(percentDecode("/a%00b"), std::nullopt);
}

TEST(FileShareRules, PathsAreEscapedExceptUnreservedAndSlash) {
  EXPECT_EQ(percentEscapePath("/Boot Disk/Q3 plan.pdf"), "/Boot%20Disk/Q3%20plan.pdf");
  EXPECT_EQ(percentEscapePath("/a%b?c#d"), "/a%25b%3Fc%23d");
  EXPECT_EQ(percentEscapePath("/\xC3\xA9-_.~"), "/%C3%A9-_.~");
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
  for (const auto& c : cases) EXPECT_EQ(safeBaseName(c.in), c.out) << c.in;

  // Long names are cut to the cap, keeping the extension and whole UTF-8 characters.
  std::string longName;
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
  for (const auto& c : cases) {
    EXPECT_EQ(isAllowedOfferURL(c.url, "10.0.0.5"), c.allowed) << c.url;
  }
  EXPECT_FALSE(isAllowedOfferURL("http://10.0.0.5/a", ""));
}

}  // namespace
