// Every door through which a peer can make the program log, attacked with real sockets on
// loopback while the program's file logger writes into a folder of the test's own with small
// limits: the launch lines must still be there afterwards, the files within their limits, and
// every line one the logger started (no line end or other control character of the peer's).

#include <gtest/gtest.h>

#include <memory>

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
