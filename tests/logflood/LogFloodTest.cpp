// Every door through which a peer can make the program log, attacked with real sockets on
// loopback while the program's file logger writes into a folder of the test's own with small
// limits: the launch lines must still be there afterwards, the files within their limits, and
// every line one the logger started (no line end or other control character of the peer's).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "link/channel/ConnectManage.h"
#include "logflood/LogFloodDoors.h"
#include "support/TempFolder.h"
#include "support/VirtualTime.h"

namespace {

using logflood::LogFolder;

// The doors' lines are cut to a few hundred bytes, so a file goes over its limit by less.
constexpr uint64_t kLineBytes = 1024;

class LogFlood : public ::testing::Test {
 protected:
  void open(LogFolder::Limits limits) {
    log_ = std::make_unique<LogFolder>(folder_.path / "Logs", limits);
  }

  void expectTheLogHeld() {
    EXPECT_TRUE(log_->launchLinesSurvive());
    EXPECT_LE(log_->keptBytes(), log_->capBytes(kLineBytes)) << log_->keptFiles() << " files kept";
    auto foreign = log_->foreignLines();
    EXPECT_TRUE(foreign.empty()) << foreign.size() << " foreign lines, the first: " << foreign[0];
  }

  testsupport::TempFolder folder_{"logflood"};
  std::unique_ptr<LogFolder> log_;
};

auto rounds(uint64_t n) {
  return [n](uint64_t done) { return done < n; };
}

TEST_F(LogFlood, FileServerConnectionStorm) {
  open({8 * 1024, 3});
  logflood::floodFileServer(rounds(1500));
  expectTheLogHeld();
  // The refusals still show, each kind with its count of the similar ones held back.
  EXPECT_GE(log_->linesWith("file share: refused a connection from 127.0.0.1"), 1u);
  EXPECT_GE(log_->linesWith("file share: too many connections from 127.0.0.2"), 1u);
}

TEST_F(LogFlood, JsonChannelMessages) {
  // The logger's clock stands still: every file it starts is started in the same second.
  testsupport::VirtualTime time;
  open({16 * 1024, 3});
  logflood::floodJsonChannel(rounds(30));
  expectTheLogHeld();
  // A long message shows its start and its length; the carriage return shows as an escape.
  EXPECT_GE(log_->linesWith("ConnectManage read cmd = {\"flood\":0,\"text\":\""), 1u);
  EXPECT_GE(log_->linesWith("... (1048"), 1u);
  EXPECT_GE(log_->linesWith("read cmd = {\\r\"forged\""), 1u);
}

// A receiver that pushes short messages of every kind the channel answers or handles, through
// the handlers the application gives them: every line they cause, the channel's replies and
// the handlers' lines included, stays within the limit per kind of line, and the program reads
// them a bounded batch per task of its main queue, so other work gets its turns.
TEST_F(LogFlood, JsonChannelShortMessages) {
  testsupport::VirtualTime time;
  open({64 * 1024, 3});
  const auto start = std::chrono::steady_clock::now();
  const auto run = logflood::floodJsonChannelShortMessages(rounds(400));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  expectTheLogHeld();
  // Ten lines of a kind per 10 s, in every window the run touched.
  const size_t most = 10 * (static_cast<size_t>(seconds / 10) + 2);
  const struct {
    const char* line;
    const char* cause;
  } kinds[] = {
      {"read cmd = {\"reportInfo\"", "the reports"},
      {"read cmd = {\"inviteCast\"", "the invitations"},
      {"send cmd str = {  \"replyInfo\"", "the answer to each report"},
      {"send cmd str = {  \"replyCastInvite\"", "the answer to each invitation"},
      {"send cmd str = {  \"replyShareFile\"", "the answer to each file offer"},
      {"here enter server rotation change", "the preview's rotation handling"},
      {"[pinned] saved", "the pinned receiver's update"},
      {"file offer refused", "the file-offer check"},
      {"castStatus change", "the heartbeat reply's state"},
  };
  for (const auto& kind : kinds) {
    const size_t lines = log_->linesWith(kind.line);
    EXPECT_GE(lines, 1u) << kind.cause << " still show";
    EXPECT_LE(lines, most) << kind.cause << ": " << run.messages << " messages in " << seconds
                           << " s";
  }
  // Messages of no known kind: the channel's budget for them is shared with the door before.
  EXPECT_LE(log_->linesWith("read cmd = {\"x\""), most);
  // Between two batches of messages the main queue runs what waited meanwhile.
  EXPECT_LE(run.mostMessagesInATask, krlink::ConnectManage::kMessagesPerTurn);
}

// A receiver may name the device that holds its screen in every heartbeat reply, as it does in
// normal use; each such reply makes this computer look up its own address. The lookup logs its
// answer when that changes, not once a reply: the log gains next to nothing per reply, however
// many come. Judged per message, so how fast this machine reads them does not matter.
TEST_F(LogFlood, HeartbeatRepliesNamingTheExclusiveDevice) {
  testsupport::VirtualTime time;
  open({});  // the program's own limits
  constexpr uint64_t kReplies = 10000;
  uint64_t bytesAtStart = 0;
  size_t linesAtStart = 0;
  const auto run = logflood::floodJsonChannelShortMessages(
      rounds(kReplies), 0, {}, logflood::heartbeatReplies("10.1.2.3"), [&] {
        bytesAtStart = log_->keptBytes();
        linesAtStart = log_->linesWith("");
      });
  ASSERT_EQ(run.messages, kReplies);
  expectTheLogHeld();
  const double bytesPerReply = double(log_->keptBytes() - bytesAtStart) / double(run.messages);
  const double linesPerReply = double(log_->linesWith("") - linesAtStart) / double(run.messages);
  EXPECT_LT(bytesPerReply, 1.0) << linesPerReply << " lines a reply";
  EXPECT_LT(linesPerReply, 0.01);
  // One answer, logged once at most (not at all when an earlier lookup gave it already).
  EXPECT_LE(log_->linesWith("getMineIPAddress: Final selected IP") +
                log_->linesWith("getMineIPAddress: No valid IP address found"),
            1u);
}

TEST_F(LogFlood, StreamReceiverChallenges) {
  open({64 * 1024, 3});
  logflood::floodStreamReceiver(rounds(600));
  expectTheLogHeld();
  EXPECT_GE(log_->linesWith("castrx: Got challenge: "), 1u);
  // What the limiter held back is counted, in the shared entry too.
  EXPECT_GE(log_->linesWith(" more lines in 10 s, the last: "), 1u);
}

TEST_F(LogFlood, AudioInputDatagrams) {
  open({8 * 1024, 3});
  logflood::floodAudioInput(rounds(200));
  expectTheLogHeld();
  EXPECT_GE(log_->linesWith("refused an audio datagram of 3 bytes from 127.0.0.1"), 1u);
}

}  // namespace
