/*
 * Checks the session's rules as plain functions, values in and a result out, so the tests need no
 * fixture and no order. Two of them form a path: directCastCommand reads a number, or nothing,
 * from a reply, and directCastAction turns that number and the sharing state into a start, a stop
 * or no action. The rest cover the heartbeat's text, the goodbyes and offline codes, and the
 * placing of the name and its signal icon.
 */
#include <gtest/gtest.h>

#include "session/SessionRules.h"
#include "support/DeepDocuments.h"

using namespace session::rules;

namespace {

// Whole strings are compared, so the order of the headers, the CRLF ends and the closing blank
// line are all fixed. The last argument becomes Status 0 or 1. Line breaks are taken out of a
// name: "Mac\r\nStatus: 1" is sent as "MacStatus: 1" on the Name line.
TEST(DirectCastHeartbeatText, IsTheOptionsMessageLineByLine) {
  EXPECT_EQ(directCastHeartbeat("10.0.0.7", 0, "Meeting Mac", false),
            "OPTIONS rtsp://10.0.0.7 RTSP/1.0\r\n"
            "CSeq: 0\r\n"
            "Name: Meeting Mac\r\n"
            "Status: 0\r\n"
            "System: 1\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
  EXPECT_EQ(directCastHeartbeat("10.0.0.7", 41, "", true),
            "OPTIONS rtsp://10.0.0.7 RTSP/1.0\r\nCSeq: 41\r\nName: \r\nStatus: 1\r\n"
            "System: 1\r\nContent-Length: 0\r\n\r\n");
  // A name can't add lines of its own to the message.
  EXPECT_EQ(directCastHeartbeat("10.0.0.7", 1, "Mac\r\nStatus: 1", false),
            "OPTIONS rtsp://10.0.0.7 RTSP/1.0\r\nCSeq: 1\r\nName: MacStatus: 1\r\nStatus: 0\r\n"
            "System: 1\r\nContent-Length: 0\r\n\r\n");
}

TEST(DirectCastReply, ReadsTheCommandFromTheFirstJsonObject) {
  struct Row {
    const char* reply;
    // Empty means that no command was read, which is different from the command 0.
    std::optional<int64_t> command;
  };
  // The object starts at the first brace directly followed by a quote, so "{x}" is passed over.
  // 18446744073709552384 is above 2^64 and -9.3e18 below -2^63, so neither fits; 768.0 is whole
  // and counts as 768.
  const Row rows[] = {
      {"RTSP/1.0 200 OK\r\n\r\n{\"command\":768}", 768},
      {"{\"command\":769,\"x\":1}", 769},
      {"{\"command\":\"768\"}", 768},  // a string of digits reads as that number
      {"junk {x} {\"command\": 770}", 770},
      {"RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n", std::nullopt},  // no command
      {"command without braces", std::nullopt},
      {"{ \"command\":768}", std::nullopt},  // no brace directly followed by a quote
      {"{\"command\":768", std::nullopt},    // not JSON
      {"{\"other\":1} command", std::nullopt},
      {"{\"command\":\"start\"}", std::nullopt},
      {"{\"command\":\"76x\"}", std::nullopt},
      // Numbers no 64-bit integer holds, or with a fraction, are no command.
      {"{\"command\": 1e300}", std::nullopt},
      {"{\"command\": -1e41}", std::nullopt},
      {"{\"command\": 18446744073709552384}", std::nullopt},
      {"{\"command\": 768.5}", std::nullopt},
      {"{\"command\": 768.0}", 768},
      {"{\"command\":-9.3e18}", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(directCastCommand(row.reply), row.command) << row.reply;
  }
  // Nested beyond the peer limit: not read at all.
  EXPECT_EQ(directCastCommand(R"({"command":768,"x":)" + testsupport::nestedJson(100) + "}"),
            std::nullopt);
}

TEST(DirectCastReply, StartsOnlyFromIdleAndStopsOnlyWhileSharing) {
  struct Row {
    int64_t command;
    bool sharing, starting;
    DirectCastAction action;
  };
  // 768 acts only with both flags false, and 769 only while sharing; a share that is still
  // starting is neither started again nor stopped.
  const Row rows[] = {
      {768, false, false, DirectCastAction::StartSharing},
      {768, true, false, DirectCastAction::None},
      {768, false, true, DirectCastAction::None},
      {769, true, false, DirectCastAction::StopSharing},
      {769, false, false, DirectCastAction::None},  // a stop never starts sharing
      {769, false, true, DirectCastAction::None},
      {770, false, false, DirectCastAction::None},
      {0, true, false, DirectCastAction::None},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(directCastAction(row.command, row.sharing, row.starting), row.action)
        << row.command << " sharing " << row.sharing << " starting " << row.starting;
  }
}

// In these rows the text goodbye goes out when the first argument is false, and the JSON one when
// the second is true.
TEST(Disconnect, GoodbyesAndOfflineCodes) {
  EXPECT_TRUE(goodbyes(false, true).textByeBye);
  EXPECT_TRUE(goodbyes(false, true).jsonLeave);
  EXPECT_FALSE(goodbyes(true, true).textByeBye);
  EXPECT_TRUE(goodbyes(true, true).jsonLeave);
  EXPECT_FALSE(goodbyes(true, false).jsonLeave);
  EXPECT_TRUE(goodbyes(false, false).textByeBye);
  EXPECT_EQ(offlineReason(1), OfflineReason::ByReceiver);
  EXPECT_EQ(offlineReason(2), OfflineReason::Silent);
  EXPECT_EQ(offlineReason(0), OfflineReason::None);
  // Checked on both sides of the known codes 1 and 2: 0 and 3 give no reason.
  EXPECT_EQ(offlineReason(3), OfflineReason::None);
}

TEST(NameAndSignal, TheNameIsCutAtTheLimitButNeverBelowOnePoint) {
  // Limit = 702 - (signal width + 8) - 8 - x.
  auto fits = layoutNameAndSignal(209, 29, 24, 150, 20, 16);
  EXPECT_DOUBLE_EQ(fits.nameWidth, 150);
  EXPECT_DOUBLE_EQ(fits.signalX, 209 + 150 + 8);
  EXPECT_DOUBLE_EQ(fits.signalY, 29 + (24 - 16) / 2.0 + 2);
  auto cut = layoutNameAndSignal(209, 29, 24, 900, 20, 16);
  // 702 - 28 - 8 - 209 is 457, so a name of 900 is cut to 457, while the 150 above fits and stays
  // as it is.
  EXPECT_DOUBLE_EQ(cut.nameWidth, 702 - 28 - 8 - 209);
  auto tiny = layoutNameAndSignal(700, 0, 20, 50, 20, 16);
  // Here the limit is 702 - 28 - 8 - 700 = -34, and the width is raised to 1 instead of going
  // negative.
  EXPECT_DOUBLE_EQ(tiny.nameWidth, 1);
  // The limit is 666 here, so it is the empty name itself that is raised from 0 to 1.
  EXPECT_DOUBLE_EQ(layoutNameAndSignal(0, 0, 20, 0, 20, 16).nameWidth, 1);
}

}  // namespace
