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
// answering once the reply in progress has waited for as long as a silent receiver may stay
// silent, and is dialled again.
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
    EXPECT_EQ(log.count("the receiver is not reading what is sent"), 1u);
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
      EXPECT_EQ(log.count("the receiver reads again"), 1u);
      // Nothing waits for it now, so no time-out can end the connection.
      advance(channel::kPeerNotReadingSeconds + 1);
      EXPECT_TRUE(socket->isConnected());
      EXPECT_EQ(count(ConnectManage::kLinkDownNotification), 0);
    } else {
      // What the system still took of the replies aside, the channel's own next lines (its
      // heartbeats, a command) find it full and wait.
      for (int line = 0; !stalled(*socket) && line < 100000; ++line) {
        cm().sendData(channel::frameMessage(channel::Json{{"testLine", line}}));
        foundation::DispatchQueue::main().drain();
        net::waitForIoThread();
      }
      ASSERT_TRUE(stalled(*socket));
      advance(channel::kPeerNotReadingSeconds - 0.1);
      EXPECT_EQ(count(ConnectManage::kLinkDownNotification), 0);
      time_.advanceSeconds(0.2);
      ASSERT_TRUE(RunLoop::runUntil(
          [&] { return count(ConnectManage::kLinkDownNotification) == 1; }, kWait));
      EXPECT_EQ(log.count("took nothing of what was sent"), 1u);
      // Dialled again, as after any drop.
      EXPECT_TRUE(peer.acceptNext());
    }
    peer.stopSending();
  }
}

// The user draws on the receiver's screen while the receiver takes none of the command channel's
// bytes: the strokes wait only until the one in progress has waited for as long as a silent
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
  // Strokes until what the system holds for the connection is full and one waits here.
  int strokes = 0;
  while (!stalled(*socket) && strokes < 100000) {
    KorviaAppObjects::sendMsgAction(1, 0.25f, 0.5f);
    ++strokes;
    net::waitForIoThread();
  }
  ASSERT_TRUE(stalled(*socket)) << strokes << " strokes written";
  advance(channel::kPeerNotReadingSeconds - 0.1);
  EXPECT_EQ(count(KRGlobalSocket::kLinkDownNotification), 0);
  EXPECT_TRUE(socket->isConnected());
  time_.advanceSeconds(0.2);
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return count(KRGlobalSocket::kLinkDownNotification) == 1; }, kWait));
  EXPECT_TRUE(peer.acceptNext());
}

}  // namespace peernotreadingtest
