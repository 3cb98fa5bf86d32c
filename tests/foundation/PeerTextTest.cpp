#include "platform/foundation/PeerText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using foundation::logSafeText;

TEST(LogSafeText, ShowsControlsAndStrayBytesAsEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain text, 123", "plain text, 123"},
      {"a\nb", "a\\nb"},
      {"a\r\n[error] forged", "a\\r\\n[error] forged"},
      {"tab\there", "tab\\there"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      // Letters of other scripts stay; C1 controls (U+0085 next line) and stray bytes do not.
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x99\x82"},
      {"x\xc2\x85y", "x\\x85y"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xe6\x97", "\\xe6\\x97"},           // a cut character
      {"\xc0\xaf", "\\xc0\\xaf"},           // an overlong "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(logSafeText(c.in), c.out) << c.in;
}

TEST(LogSafeText, CutsLongTextAtACharacterAndSaysItsLength) {
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(logSafeText(big, 10), "xxxxxxxxxx... (1048576 bytes)");
  EXPECT_EQ(logSafeText(big).size(),
            foundation::kPeerTextBytes + std::string("... (1048576 bytes)").size());
  // Never half a character, nor half an escape.
  EXPECT_EQ(logSafeText("ab\xc3\xa9", 3), "ab... (4 bytes)");
  EXPECT_EQ(logSafeText("ab\ncd", 3), "ab... (5 bytes)");
  // Text that fits, escapes and all, is not cut.
  EXPECT_EQ(logSafeText("ab\n", 4), "ab\\n");
}
