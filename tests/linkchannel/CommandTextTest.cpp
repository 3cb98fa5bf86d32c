/*
 * Checks the text commands the client sends to a receiver, byte by byte, since a changed space or
 * line end would alter what goes on the wire. Two tests work from tables that pair a built string
 * with its literal expected form. The other two put an in-memory settings store in place of the
 * process-wide one, because the auth word and the client name are read from settings, and take it
 * out again at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/channel/KRCommandText.h"
#include "link/channel/KRDeviceTextCommand.h"
#include "platform/foundation/UserDefaults.h"

namespace ct = krlink::channel::commandtext;

namespace {

// The builders run while a table is being initialised, so a row holds finished text and the loop
// only compares.
struct Row {
  const char* name;
  std::string built;
  std::string expected;
};

TEST(CommandText, EveryCommandHasItsExactBytes) {
  // A command is its word, CRLF, its arguments, then CRLF twice. A missing name, path or mime type
  // gives an empty string instead of a partial command. The 3 in sayHello is the length of "Mac",
  // while the 5 in CONTENT is the caller's own argument. Floats print with six decimals, so the
  // inputs are values that binary floats hold exactly.
  const Row rows[] = {
      {"auth", ct::authLine("abcdefg"), "auth\r\nsdcard 56000 abcdefg\r\n\r\n"},
      {"auth other port", ct::authLine("abcdefg", 1234), "auth\r\nsdcard 1234 abcdefg\r\n\r\n"},
      {"sayByeBye", ct::sayByeBye("Ann's Mac"), "sayByebye\r\nAnn's Mac\r\n\r\n"},
      {"sayByeBye no name", ct::sayByeBye(""), ""},
      {"sayHello", ct::sayHello("Mac"), "sayHello\r\nMac\r\n3\r\n\r\n"},
      {"sayHello no name", ct::sayHello(""), ""},
      {"CHECKPASSWORD", ct::checkPassword("s3cret"), "CHECKPASSWORD\r\ns3cret\r\n\r\n"},
      {"getServerInfo", ct::getServerInfo(), "getServerInfo\r\n1\r\n\r\n"},
      {"Openfile", ct::openFile("/Vol/a%20b.pdf", "application/pdf"),
       "Openfile\r\nOpen /Vol/a%20b.pdf application/pdf\r\n\r\n"},
      {"Openfile no path", ct::openFile("", "application/pdf"), ""},
      {"Openfile no mime", ct::openFile("/x", ""), ""},
      {"TVMirrorStart", ct::tvMirrorStart(), "TVMirrorStart\r\n0\r\n\r\n"},
      {"TVMirrorStop", ct::tvMirrorStop(), "TVMirrorStop\r\n0\r\n\r\n"},
      {"TVMirrorStartV2", ct::tvMirrorStartV2(), "TVMirrorStartV2\r\n0\r\n\r\n"},
      {"TVMirrorStopV2", ct::tvMirrorStopV2(), "TVMirrorStopV2\r\n0\r\n\r\n"},
      {"TVScreenCapStart", ct::tvScreenCapStart(), "TVScreenCapStart\r\n0\r\n\r\n"},
      {"KEYEVENT", ct::keyEvent(66), "KEYEVENT\r\n66\r\n\r\n"},
      {"KEYEVENT negative", ct::keyEvent(-1), "KEYEVENT\r\n-1\r\n\r\n"},
      {"CLEAR", ct::clearAnnotation(), "CLEAR\r\ntrue\r\n\r\n"},
      {"GETPASSWORDCONFIG", ct::passwordConfigQuery(), "GETPASSWORDCONFIG\r\nkorvia\r\n\r\n"},
      {"DRAW on", ct::draw(1), "DRAW\r\n1\r\n\r\n"},
      {"DRAW off", ct::draw(0), "DRAW\r\n0\r\n\r\n"},
      {"PEN_STYLE", ct::penStyle(16711680, 4), "PEN_STYLE\r\n16711680\r\n4\r\n\r\n"},
      {"PAINT_MSG", ct::paintMessage(2, 0.5f, 120.25f),
       "PAINT_MSG\r\n2 0.500000 120.250000\r\n\r\n"},
      {"PAINT_MSG negative", ct::paintMessage(0, -1.0f, 0.0f),
       "PAINT_MSG\r\n0 -1.000000 0.000000\r\n\r\n"},
      {"CONTENT", ct::content(1, 5, "héllo"), "CONTENT\r\n1\r\n5 héllo\r\n\r\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.built, row.expected) << row.name;
}

TEST(CommandText, LogTextHidesPasswordAndAuthWord) {
  // A password containing CRLF must vanish whole, so redaction can't stop at the next line end.
  // For auth the port stays readable and only the word is replaced. A bare command word has no
  // argument to hide and comes back unchanged.
  const Row rows[] = {
      {"password", ct::redactForLog(ct::checkPassword("hunter2")),
       "CHECKPASSWORD\r\n<redacted>\r\n\r\n"},
      {"password with spaces", ct::redactForLog(ct::checkPassword("a b\r\nc")),
       "CHECKPASSWORD\r\n<redacted>\r\n\r\n"},
      {"auth", ct::redactForLog(ct::authLine("zyxwvut")),
       "auth\r\nsdcard 56000 <redacted>\r\n\r\n"},
      {"other commands unchanged", ct::redactForLog(ct::keyEvent(3)), "KEYEVENT\r\n3\r\n\r\n"},
      {"no line end", ct::redactForLog("CHECKPASSWORD"), "CHECKPASSWORD"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.built, row.expected) << row.name;
}

TEST(CommandText, AuthWordIsASettingWithTheBuiltInDefault) {
  auto defaults = foundation::UserDefaults::inMemory();
  foundation::UserDefaults::setStandard(defaults);
  EXPECT_EQ(ct::currentAuthWord(), ct::kDefaultAuthWord);
  EXPECT_EQ(ct::kDefaultAuthWord.size(), 7u);
  defaults->setString(std::string(ct::kAuthWordKey), "otherwd");
  EXPECT_EQ(ct::currentAuthWord(), "otherwd");
  // An empty setting counts as unset, so the default returns.
  defaults->setString(std::string(ct::kAuthWordKey), "");
  EXPECT_EQ(ct::currentAuthWord(), ct::kDefaultAuthWord);
  // The store is global, so leaving it set would leak into later tests. EXPECT checks carry on
  // after a failure, so this line is still reached.
  foundation::UserDefaults::setStandard(nullptr);
}

TEST(CommandText, TheComputersNameCannotBreakACommandLine) {
  auto defaults = foundation::UserDefaults::inMemory();
  foundation::UserDefaults::setStandard(defaults);
  defaults->setString("KorviaMacClientName", "Desk\r\nCHECKPASSWORD\r\nx");
  std::string name = krlink::KRDeviceTextCommand::clientName();
  // Only the CR and LF characters go; the letters around them join up. The name then fills a
  // single argument line.
  EXPECT_EQ(name, "DeskCHECKPASSWORDx");
  EXPECT_EQ(ct::sayByeBye(name), "sayByebye\r\nDeskCHECKPASSWORDx\r\n\r\n");
  foundation::UserDefaults::setStandard(nullptr);
}

}  // namespace
