#include <gtest/gtest.h>

#include <algorithm>

#include "LogCapture.h"
#include "link/DataManage.h"
#include "link/channel/ChannelRules.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/JsonMessage.h"
#include "link/channel/KRGlobalSocket.h"
#include "link/channel/KorviaAppObjects.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/IoThread.h"
#include "support/NonReadingPeer.h"
#include "support/VirtualTime.h"

// The receiver's two channels against a receiver that keeps its connection open and stops
// reading what this computer writes to it: what waits for it stays bounded, and a receiver that
// takes nothing for as long as a silent one may stay silent counts as not answering.

namespace peernotreadingtest {

using namespace krlink;
using foundation::RunLoop;
using linkchanneltest::LogCapture;
using testsupport::NonReadingPeer;

constexpr const char* kHost = "127.0.4.7";
// Guards against a hang only: the verdicts wait for what they mean.
const auto kWait = std::chrono::seconds(120);

class PeerNotReading : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults_);
    defaults_->setString("KorviaMacClientName", "Test Mac");
    device_ = std::make_shared<Device>();
    device_->mHostIp = kHost;
    device_->haveHostModel = true;
    device_->isConnect = true;
    DataManage::sharedDataManage().setCurConnectDevice(device_);
    KRGlobalSocket::sharedInstance().reset();
    ConnectManage::sharedConnectManage().reset();
    for (const char* name : {ConnectManage::kLinkDownNotification,
                             KRGlobalSocket::kLinkDownNotification, "reportInfo"}) {
      observations_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
          name,
          [this, name = std::string(name)](const foundation::Notification&) { ++counts_[name]; }));
    }
  }

  void TearDown() override {
    ConnectManage::sharedConnectManage().reset();
    KRGlobalSocket::sharedInstance().reset();
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    foundation::DispatchQueue::main().drain();
    foundation::UserDefaults::setStandard(nullptr);
  }

  static ConnectManage& cm() { return ConnectManage::sharedConnectManage(); }
  int count(const std::string& name) { return counts_[name]; }

  // The I/O thread has a write in progress that the receiver has not taken: its time-out runs.
  static bool stalled(net::AsyncTcpSocket& socket) {
    const auto b = socket.writeBacklog();
    return b.unwrittenBytes > 0 && b.unfinishedWrites == b.queuedWrites + 1;
  }

  // Virtual seconds, and what they set off on the I/O thread and the main queue.
  void advance(double seconds) {
    time_.advanceSeconds(seconds);
    net::waitForIoThread();
    foundation::DispatchQueue::main().drain();
  }

  // The receiver takes nothing from here on, while the channel keeps having something to write
  // to it (`writeMore` adds a line, called whenever no write waits for the receiver on the I/O
  // thread). Virtual time moves in small steps, each once the I/O thread and the main queue
  // have done what it set off, until the channel gives the receiver up (`givenUp`), which it
  // must not do before the receiver has taken nothing for the time-out. What the receiver takes
  // is seen as the program's end of the connection sees it: its system may still take a little
  // after the receiver stopped reading (what was on its way, room it made by packing its
  // buffer), and each such take starts the time-out again.
  void expectGivenUpOnceItTookNothing(NonReadingPeer& peer, net::AsyncTcpSocket& socket,
                                      const std::function<void()>& writeMore,
                                      const std::function<bool()>& givenUp) {
    constexpr double kStep = 0.25;
    constexpr double kTimeout = channel::kPeerNotReadingSeconds;
    auto taken = peer.takenAsTheOtherEndSees();
    ASSERT_TRUE(taken);
    double lastTaken = time_.elapsed();
    double previousLook = lastTaken;
    while (!givenUp()) {
      for (int line = 0; socket.isConnected() && !stalled(socket) && line < 100000; ++line) {
        writeMore();
      }
      // Taken by now, and after the previous look: the program cannot have seen it earlier.
      const auto now = peer.takenAsTheOtherEndSees();
      if (now && *now != *taken) {
        taken = now;
        lastTaken = previousLook;
      }
      ASSERT_LT(time_.elapsed() - lastTaken, kTimeout * 1.25 + 4 * kStep)
          << "not given up though it took nothing";
      previousLook = time_.elapsed();
      advance(kStep);
      ASSERT_TRUE(givenUp() ? time_.elapsed() - lastTaken >= kTimeout : socket.isConnected())
          << "given up " << time_.elapsed() - lastTaken << " s after it took bytes";
    }
  }

  testsupport::VirtualTime time_;
  std::shared_ptr<foundation::UserDefaults> defaults_;
  std::shared_ptr<Device> device_;
  std::vector<foundation::Observation> observations_;
  std::map<std::string, int> counts_;
};

// The receiver pushes reports ("reportInfo", each answered with "replyInfo") much faster than it
// reads, and stops reading. The replies that find it not reading are left out, so what waits for
// it stays within the hold however long it pushes; the stretch is logged once. A receiver that
// catches up gets its replies again and keeps its connection; one that never does counts as not
// answering once it has taken nothing for as long as a silent receiver may stay silent, and is
// dialled again.
TEST_F(PeerNotReading,
       TheJsonChannelsRepliesWaitForNothingAndAReceiverThatNeverReadsIsNotAnswering) {
  constexpr size_t kReports = 20000;
  for (bool catchesUp : {true, false}) {
    SCOPED_TRACE(catchesUp ? "the receiver reads again" : "the receiver never reads again");
    cm().reset();
    counts_.clear();
    LogCapture log;
    NonReadingPeer peer(kHost);
    ASSERT_TRUE(peer.listening());
    device_->heart_beatPort = peer.port();
    net::AsyncTcpSocket* socket = cm().CreateSocket(kHost, peer.port());
    ASSERT_NE(socket, nullptr);
    ASSERT_TRUE(peer.acceptNext());
    ASSERT_TRUE(RunLoop::runUntil([&] { return !cm().isReconnecting(); }, kWait));

    peer.flood(R"({"reportInfo":"x"})"
               "\n",
               kReports);
    uint64_t mostWaiting = 0;
    ASSERT_TRUE(RunLoop::runUntil(
        [&] {
          mostWaiting = std::max(mostWaiting, socket->writeBacklog().unwrittenBytes);
          return size_t(count("reportInfo")) == kReports;
        },
        kWait))
        << count("reportInfo") << " of " << kReports << " reports handled";
    foundation::DispatchQueue::main().drain();
    mostWaiting = std::max(mostWaiting, socket->writeBacklog().unwrittenBytes);
    // One reply may have gone in just under the hold.
    EXPECT_LE(mostWaiting, channel::kAcknowledgementHoldBytes + 64);
    EXPECT_GT(cm().acknowledgementsLeftOut(), 0u);
    EXPECT_EQ(log.count("the receiver is not keeping up with what is sent"), 1u);
    EXPECT_TRUE(socket->isConnected());
    EXPECT_EQ(count(ConnectManage::kLinkDownNotification), 0);

    if (catchesUp) {
      ASSERT_TRUE(RunLoop::runUntil(
          [&] {
            peer.readEverything();
            return socket->writeBacklog().unfinishedWrites == 0 && peer.caughtUp();
          },
          kWait));
      ASSERT_TRUE(peer.send(R"({"reportInfo":"y"})"
                            "\n"));
      // Its reply goes out again.
      std::string read;
      ASSERT_TRUE(RunLoop::runUntil(
          [&] {
            read += peer.readEverything();
            return size_t(count("reportInfo")) == kReports + 1 &&
                   read.find("replyInfo") != std::string::npos;
          },
          kWait));
      EXPECT_EQ(cm().acknowledgementsLeftOut(), 0u);
      EXPECT_EQ(log.count("the receiver has taken what waited for it"), 1u);
      // Nothing waits for it now, so no time-out can end the connection.
      advance(channel::kPeerNotReadingSeconds + 1);
      EXPECT_TRUE(socket->isConnected());
      EXPECT_EQ(count(ConnectManage::kLinkDownNotification), 0);
    } else {
      // What the system still took of the replies aside, the channel's own next lines (its
      // heartbeats, a command) find it full and wait.
      int line = 0;
      expectGivenUpOnceItTookNothing(
          peer, *socket,
          [&] {
            cm().sendData(channel::frameMessage(channel::Json{{"testLine", line++}}));
            foundation::DispatchQueue::main().drain();
            net::waitForIoThread();
          },
          [&] { return count(ConnectManage::kLinkDownNotification) > 0; });
      if (HasFatalFailure()) return;
      EXPECT_EQ(count(ConnectManage::kLinkDownNotification), 1);
      EXPECT_EQ(log.count("took nothing of what was sent"), 1u);
      // Dialled again, as after any drop.
      EXPECT_TRUE(peer.acceptNext());
    }
    peer.stopSending();
  }
}

// The user draws on the receiver's screen while the receiver takes none of the command channel's
// bytes: the strokes wait only until the receiver has taken nothing for as long as a silent
// receiver may stay silent; then the channel drops, says so, and the receiver is dialled again.
TEST_F(PeerNotReading, TheCommandChannelDropsAReceiverThatTakesNoCommands) {
  // A receiver without the JSON channel: the command channel decides its re-dials alone.
  device_->haveHostModel = false;
  NonReadingPeer peer(kHost);
  ASSERT_TRUE(peer.listening());
  auto& channel = KRGlobalSocket::sharedInstance();
  ASSERT_NE(channel.createSocketWithTimerOut(kHost, peer.port(), 3.0), nullptr);
  ASSERT_TRUE(peer.acceptNext());
  net::AsyncTcpSocket* socket = KRGlobalSocket::getSocket();
  ASSERT_NE(socket, nullptr);
  ASSERT_TRUE(RunLoop::runUntil([&] { return socket->isConnected(); }, kWait));
  // Strokes until what the system holds for the connection is full and one waits here, and
  // more whenever none does.
  expectGivenUpOnceItTookNothing(
      peer, *socket,
      [] {
        KorviaAppObjects::sendMsgAction(1, 0.25f, 0.5f);
        net::waitForIoThread();
      },
      [&] { return count(KRGlobalSocket::kLinkDownNotification) > 0; });
  if (HasFatalFailure()) return;
  EXPECT_EQ(count(KRGlobalSocket::kLinkDownNotification), 1);
  EXPECT_TRUE(peer.acceptNext());
}

// A receiver that pushes reports and reads nothing: its replies are left out once 16 KiB wait for
// it. Then the system's send buffer grows (as it does while a new connection's first bytes are
// acknowledged), so what waited goes out into it although the receiver read nothing. Nothing says
// it reads, or that it took what waited for it: its system took almost none of it, and its
// replies stay out.
TEST_F(PeerNotReading, TheJsonChannelNeverSaysAReceiverThatReadsNothingReadsAgain) {
  constexpr size_t kReports = 5000;  // replies: several times the hold and what the system holds
  LogCapture log;
  NonReadingPeer peer(kHost);
  ASSERT_TRUE(peer.listening());
  device_->heart_beatPort = peer.port();
  net::AsyncTcpSocket* socket = cm().CreateSocket(kHost, peer.port());
  ASSERT_NE(socket, nullptr);
  ASSERT_TRUE(peer.acceptNext());
  ASSERT_TRUE(RunLoop::runUntil([&] { return !cm().isReconnecting(); }, kWait));
  const std::string report = R"({"reportInfo":"x"})"
                             "\n";
  peer.flood(report, kReports);
  ASSERT_TRUE(RunLoop::runUntil([&] { return size_t(count("reportInfo")) == kReports; }, kWait))
      << count("reportInfo") << " of " << kReports << " reports handled";
  foundation::DispatchQueue::main().drain();
  ASSERT_GT(cm().acknowledgementsLeftOut(), 0u);
  EXPECT_EQ(log.count("the receiver is not keeping up with what is sent"), 1u);
  ASSERT_GT(socket->writeBacklog().unwrittenBytes, 0u);

  ASSERT_TRUE(peer.setOtherEndSendBuffer(4 * 1024 * 1024));
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return socket->writeBacklog().unfinishedWrites == 0; }, kWait));
  // It pushes more, and still reads nothing.
  const uint64_t leftOut = cm().acknowledgementsLeftOut();
  ASSERT_TRUE(peer.send(report + report));
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return size_t(count("reportInfo")) == kReports + 2; }, kWait));
  foundation::DispatchQueue::main().drain();
  net::waitForIoThread();
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(log.count("reads"), 0u);
  EXPECT_EQ(log.count("has taken what waited"), 0u);
  EXPECT_EQ(cm().acknowledgementsLeftOut(), leftOut + 2);
  EXPECT_TRUE(socket->isConnected());
}

// A receiver that reads its channels slowly, at most 2 KB a second (what its receive buffer holds),
// while more is written to it than that: on the JSON channel it pushes reports, each answered;
// on the command channel the user keeps drawing. What waits for it stays bounded, a write waits
// as long as the time-out and longer (the system reports room only once a large part of its send
// buffer has drained), and yet it took bytes all the while: it keeps its connection, is never
// said to be not answering, and nothing logs that it took nothing.
TEST_F(PeerNotReading, AReceiverThatReadsSlowlyKeepsBothChannels) {
  struct Row {
    const char* name;
    bool json;
  };
  for (const Row& row : {Row{"the JSON channel", true}, Row{"the command channel", false}}) {
    SCOPED_TRACE(row.name);
    cm().reset();
    KRGlobalSocket::sharedInstance().reset();
    counts_.clear();
    LogCapture log;
    // The program's end holds what a connection over a network holds.
    NonReadingPeer peer(kHost, 64 * 1024);
    ASSERT_TRUE(peer.listening());
    const char* linkDown =
        row.json ? ConnectManage::kLinkDownNotification : KRGlobalSocket::kLinkDownNotification;
    net::AsyncTcpSocket* socket = nullptr;
    const std::string report = R"({"reportInfo":"x"})"
                               "\n";
    size_t reports = 0;
    if (row.json) {
      device_->haveHostModel = true;
      device_->heart_beatPort = peer.port();
      socket = cm().CreateSocket(kHost, peer.port());
      ASSERT_NE(socket, nullptr);
      ASSERT_TRUE(peer.acceptNext());
      ASSERT_TRUE(RunLoop::runUntil([&] { return !cm().isReconnecting(); }, kWait));
      // Its heartbeats go out every second, as in a session.
      cm().startChectACK();
    } else {
      device_->haveHostModel = false;
      auto& channel = KRGlobalSocket::sharedInstance();
      ASSERT_NE(channel.createSocketWithTimerOut(kHost, peer.port(), 3.0), nullptr);
      ASSERT_TRUE(peer.acceptNext());
      socket = KRGlobalSocket::getSocket();
      ASSERT_NE(socket, nullptr);
      ASSERT_TRUE(RunLoop::runUntil([&] { return socket->isConnected(); }, kWait));
    }
    // What it is sent in a second: 200 replies, or 200 strokes; either is more than it reads.
    auto push = [&] {
      if (row.json) {
        std::string batch;
        for (int i = 0; i < 200; ++i) batch += report;
        if (!peer.send(batch)) return false;
        reports += 200;
        return RunLoop::runUntil([&] { return size_t(count("reportInfo")) == reports; }, kWait);
      }
      for (int i = 0; i < 200; ++i) KorviaAppObjects::sendMsgAction(1, 0.25f, 0.5f);
      return true;
    };
    // Until a write waits for it on the I/O thread.
    for (int second = 0; !stalled(*socket) && second < 10000; ++second) {
      ASSERT_TRUE(push());
      foundation::DispatchQueue::main().drain();
      net::waitForIoThread();
    }
    ASSERT_TRUE(stalled(*socket));
    size_t read = 0;
    double longestWaitMs = 0;  // of one write, on the virtual clock
    for (int second = 0; second < 40; ++second) {
      // It takes bytes every second.
      const size_t before = read;
      ASSERT_TRUE(peer.readWhatWaits(2048, &read));
      ASSERT_GT(read, before) << "nothing waited for it after " << second << " s";
      ASSERT_TRUE(push());
      advance(1);
      ASSERT_EQ(count(linkDown), 0)
          << "dropped after " << second + 1 << " s of reading, " << read << " bytes read";
      ASSERT_TRUE(socket->isConnected());
      if (const auto b = socket->writeBacklog(); b.oldestRequestedMs > 0) {
        longestWaitMs = std::max(longestWaitMs, foundation::wallMs() - b.oldestRequestedMs);
      }
    }
    EXPECT_GE(longestWaitMs, channel::kPeerNotReadingSeconds * 1000)
        << "no write waited as long as the time-out";
    EXPECT_EQ(log.count("took nothing"), 0u);
    // The replies within their hold, and the channel's own few lines beside them.
    EXPECT_LE(socket->writeBacklog().unwrittenBytes,
              row.json ? channel::kAcknowledgementHoldBytes + 1024
                       : net::AsyncTcpSocket::kDefaultWriteBacklogLimit);
    peer.stopSending();
  }
}

}  // namespace peernotreadingtest
