// What the connected page says about the receiver after each event of its connection: the real
// screen over the real channels, against the fake receiver on loopback, on virtual time. Every
// row checks the texts the page shows (through its widgets) and that nothing of an earlier state
// is left on it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "SessionFakes.h"
#include "link/DataManage.h"
#include "link/DeviceFeatures.h"
#include "link/KorviaGlobal.h"
#include "link/ReceiverConnection.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KRCommandText.h"
#include "link/channel/KRGlobalSocket.h"
#include "link/channel/KorviaAppObjects.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Toast.h"
#include "session/ConnectSucGlassCardView.h"
#include "session/ConnectSucHomeScreen.h"
#include "session/ConnectSucceedViewController.h"
#include "session/DirectCastHeartbeat.h"
#include "support/NonReadingPeer.h"
#include "support/VirtualTime.h"
#include "support/channelfake/ExchangeAtRest.h"
#include "support/channelfake/FakeCommandChannel.h"
#include "support/channelfake/FakeDirectCast.h"
#include "support/channelfake/FakeJsonChannel.h"

namespace connectionstatetest {

using foundation::RunLoop;
using krlink::SessionState;
using krlink::SharingState;
using Json = nlohmann::json;

constexpr const char* kStateHost = "127.0.19.7";
constexpr const char* kStateName = "Board Room";
const auto kStateWait = std::chrono::seconds(5);

int heartbeatsIn(const std::string& bytes) {
  int n = 0;
  for (size_t at = bytes.find("OPTIONS "); at != std::string::npos;
       at = bytes.find("OPTIONS ", at + 1)) {
    ++n;
  }
  return n;
}

// The list page: what the connection's state was when the screen handed back.
struct StateListPage : korvia::ConnectSucceedOperator {
  krlink::ReceiverConnectionPtr connection;
  std::optional<SessionState> handedBackIn;
  void disConnectOperator() override {
    handedBackIn = connection->sessionState();
    krlink::DataManage::sharedDataManage().setCurrentConnection(nullptr);
  }
};

enum class Event {
  KilledModerated,    // every connection closes, re-dials refused, JSON channel on
  KilledUnmoderated,  // the same without the JSON channel
  HeartbeatSilence,   // the JSON channel stays open but nothing comes
  SilenceThenAnswer,  // the same, then the receiver answers again
  EndedByReceiver,    // the receiver's own "disconnectClient"
  Pause,
  Resume,
  Stop,
};

class ConnectionStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults_);
    krlink::KorviaGlobal::resetForTesting();
    krlink::KorviaGlobal::setTovyAtvVersion(1);  // no direct-cast socket
    krlink::KRGlobalSocket::sharedInstance().reset();
    krlink::ConnectManage::sharedConnectManage().reset();
    command_ = std::make_unique<fakerx::FakeCommandChannel>(
        kStateHost, 0, std::string(krlink::channel::commandtext::kDefaultAuthWord));
    json_ = std::make_unique<fakerx::FakeJsonChannel>(kStateHost, 0);
    ASSERT_TRUE(command_->start());
    ASSERT_TRUE(json_->start());
  }

  void TearDown() override {
    screen_.reset();
    sessiontest::resetLinkObjects();
    command_->stop();
    json_->stop();
    if (direct_) direct_->stop();
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(nullptr);
  }

  // What the connect flow does on success: the connection is made and becomes the current one,
  // its text channel is open, and the screen is made for it.
  void connect(bool moderated) {
    auto device = std::make_shared<krlink::Device>();
    device->mHostIp = kStateHost;
    device->mDevicename = kStateName;
    device->isConnect = true;
    device->mServer_features = moderated ? krlink::DeviceFeatures::kModerator : 0;
    device->heart_beatPort = json_->port();
    connection_ = krlink::ReceiverConnection::make(device);
    krlink::DataManage::sharedDataManage().setCurrentConnection(connection_);
    listPage_.connection = connection_;
    ASSERT_NE(krlink::KRGlobalSocket::sharedInstance().createSocketWithTimerOut(
                  kStateHost, command_->port(), 3.0),
              nullptr);
    ASSERT_TRUE(RunLoop::runUntil([&] { return !command_->authLines().empty(); }, kStateWait));
    session::SessionServices services;
    services.sharing = std::make_shared<sessiontest::RecordingSharing>();
    services.preview = std::make_shared<sessiontest::RecordingPreview>();
    services.roomDevices = std::make_shared<sessiontest::RecordingRoomDevices>();
    services.diagnosis = std::make_shared<sessiontest::RecordingDiagnosis>();
    if (direct_) services.directCastPort = direct_->port();
    if (directCastPort_) services.directCastPort = directCastPort_;
    screen_ = std::make_unique<session::ConnectSucceedViewController>(services, connection_);
    screen_->view();
    screen_->setConnectSucceedDelegate(&listPage_);
    if (moderated) {
      ASSERT_TRUE(RunLoop::runUntil([&] { return json_->connectedClients() == 1; }, kStateWait));
      // One heartbeat answered: the channel has heard the receiver.
      time_.advanceSeconds(1);
      ASSERT_TRUE(RunLoop::runUntil([&] { return !json_->receivedWithKey("heartbeat").empty(); },
                                    kStateWait));
      settle([] { return false; });
    }
    foundation::DispatchQueue::main().drain();
  }

  session::ConnectSucHomeScreen& home() { return *screen_->homeScreen(); }
  std::string badge() { return home().linkStateLabel()->text().toStdString(); }
  bool lineShown() { return !home().linkStatusLine()->isHidden(); }
  std::string line() { return home().linkStatusLine()->text().toStdString(); }

  // Every text shown on the receiver's card, so a test can check that none says the state that
  // is over.
  std::string pageTexts() {
    std::string all;
    QWidget* card = home().statusCard();
    for (auto* l : card->findChildren<QLabel*>()) {
      if (l->isVisibleTo(card)) all += l->text().toStdString() + "\n";
    }
    return all;
  }

  void expectAnswering() {
    EXPECT_EQ(badge(), ui::L("ConnectSucceed_Connected"));
    EXPECT_FALSE(lineShown());
    EXPECT_EQ(pageTexts().find(ui::L("ConnectSucceed_NotAnswering")), std::string::npos);
  }
  void expectNotAnswering() {
    EXPECT_EQ(badge(), ui::L("ConnectSucceed_NotAnswering"));
    EXPECT_TRUE(lineShown());
    EXPECT_EQ(line(), "Board Room is not answering. Reconnecting…");
    // The green "Connected" is gone from the page.
    EXPECT_EQ(pageTexts().find(ui::L("ConnectSucceed_Connected") + "\n"), std::string::npos)
        << pageTexts();
    // And so is the greeting above it.
    for (const QString& toast : home().toastArea()->shownTexts()) {
      EXPECT_FALSE(toast.startsWith("Connected to")) << toast.toStdString();
    }
  }

  // The real work the last step of the virtual clock started (the exchange with the fake
  // receiver over the sockets) until it has settled or `done` holds, however long a loaded
  // machine takes.
  void settle(const std::function<bool()>& done) {
    fakerx::runUntilSettled([] { return fakerx::exchangeAtRest({kStateHost}); }, done, kStateWait);
  }
  // Runs the virtual clock a second at a time (the channels' timers) with the sockets' real
  // work in between, until `done` holds or the seconds are used up. The seconds used.
  double runFor(double seconds, const std::function<bool()>& done) {
    double used = 0;
    while (used < seconds && !done()) {
      time_.advanceSeconds(1);
      used += 1;
      settle(done);
    }
    return used;
  }
  // runFor for the direct-cast heartbeat, whose ticks are virtual and whose exchange is real:
  // after each tick it waits until the fake holds that tick's heartbeat and, where the fake
  // `answers`, until this side has read the answer (a read sets the miss count back to 0), so a
  // loaded machine slows the test instead of changing its verdict.
  double runDirectFor(double seconds, bool answers, const std::function<bool()>& done) {
    auto* heartbeat = screen_->session().directCast();
    double used = 0;
    while (used < seconds && !done()) {
      const int before = heartbeatsIn(direct_->receivedBytes());
      time_.advanceSeconds(1);
      used += 1;
      RunLoop::runUntil(
          [&] {
            return done() || (heartbeatsIn(direct_->receivedBytes()) > before &&
                              (!answers || heartbeat->missCount() == 0));
          },
          kStateWait);
      settle(done);
    }
    return used;
  }

  testsupport::VirtualTime time_;
  std::shared_ptr<foundation::UserDefaults> defaults_;
  std::unique_ptr<fakerx::FakeCommandChannel> command_;
  std::unique_ptr<fakerx::FakeJsonChannel> json_;
  // Only tests that run the direct-cast heartbeat make it (or give a port of their own).
  std::unique_ptr<fakerx::FakeDirectCast> direct_;
  uint16_t directCastPort_ = 0;
  krlink::ReceiverConnectionPtr connection_;
  StateListPage listPage_;
  std::unique_ptr<session::ConnectSucceedViewController> screen_;
};

TEST_F(ConnectionStateTest, WhatThePageSaysAfterEachEvent) {
  struct Row {
    const char* name;
    bool moderated;
    Event event;
    SessionState session;                    // the state once the event has played out
    std::optional<SessionState> handedBack;  // the page left, in this state
    SharingState sharing;
  };
  const Row rows[] = {
      {"killed, moderated", true, Event::KilledModerated, SessionState::Lost, SessionState::Lost,
       SharingState::Idle},
      {"killed, no moderator mode", false, Event::KilledUnmoderated, SessionState::Lost,
       SessionState::Lost, SharingState::Idle},
      {"heartbeat silence", true, Event::HeartbeatSilence, SessionState::Lost, SessionState::Lost,
       SharingState::Idle},
      {"silence, then an answer", true, Event::SilenceThenAnswer, SessionState::Connected,
       std::nullopt, SharingState::Idle},
      {"the receiver ends it", true, Event::EndedByReceiver, SessionState::Ended,
       SessionState::Ended, SharingState::Idle},
      {"pause", false, Event::Pause, SessionState::Connected, std::nullopt, SharingState::Paused},
      {"resume", false, Event::Resume, SessionState::Connected, std::nullopt,
       SharingState::Sharing},
      {"stop", false, Event::Stop, SessionState::Connected, std::nullopt, SharingState::Idle},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    listPage_.handedBackIn.reset();
    connect(row.moderated);
    if (HasFatalFailure()) return;
    expectAnswering();
    auto handedBack = [&] { return listPage_.handedBackIn.has_value(); };
    auto notAnswering = [&] { return connection_->sessionState() != SessionState::Connected; };

    switch (row.event) {
      case Event::KilledModerated:
      case Event::KilledUnmoderated: {
        command_->stop();
        json_->stop();
        // Told as soon as the closed connection reaches the link, before any timer runs.
        ASSERT_TRUE(RunLoop::runUntil(notAnswering, kStateWait));
        expectNotAnswering();
        // Given up after the channels' 36 s; not before.
        EXPECT_GE(runFor(60, handedBack), 36);
        break;
      }
      case Event::HeartbeatSilence:
      case Event::SilenceThenAnswer: {
        json_->setSilent(true);
        // The heartbeat's first failed round (more than 6 s without a word) says it.
        double used = runFor(10, notAnswering);
        EXPECT_LE(used, 8);
        expectNotAnswering();
        if (row.event == Event::HeartbeatSilence) {
          EXPECT_GE(runFor(60, handedBack), 25);
        } else {
          json_->setSilent(false);
          runFor(10, [&] { return !notAnswering(); });
          EXPECT_FALSE(handedBack());
        }
        break;
      }
      case Event::EndedByReceiver:
        json_->push(Json{{"disconnectClient", "N"}});
        ASSERT_TRUE(RunLoop::runUntil(handedBack, kStateWait));
        break;
      case Event::Pause:
      case Event::Resume:
      case Event::Stop:
        krlink::KorviaGlobal::setIsCasting(true);
        krlink::KorviaGlobal::setIsPauseCast(true);
        if (row.event == Event::Resume) krlink::KorviaGlobal::setIsPauseCast(false);
        if (row.event == Event::Stop) krlink::KorviaGlobal::setIsCasting(false);
        foundation::DispatchQueue::main().drain();
        break;
    }
    EXPECT_EQ(connection_->sessionState(), row.session);
    EXPECT_EQ(listPage_.handedBackIn, row.handedBack);
    EXPECT_EQ(connection_->sharingState(), row.sharing);
    if (row.session == SessionState::Connected) expectAnswering();

    // The next row starts from a fresh connection and a receiver that answers.
    screen_->cast_disConnectOperator();
    screen_.reset();
    krlink::ConnectManage::sharedConnectManage().reset();
    krlink::KRGlobalSocket::sharedInstance().reset();
    foundation::DispatchQueue::main().drain();
    time_.advanceSeconds(1);
    if (row.event == Event::KilledModerated || row.event == Event::KilledUnmoderated) {
      command_ = std::make_unique<fakerx::FakeCommandChannel>(
          kStateHost, 0, std::string(krlink::channel::commandtext::kDefaultAuthWord));
      json_ = std::make_unique<fakerx::FakeJsonChannel>(kStateHost, 0);
      ASSERT_TRUE(command_->start());
      ASSERT_TRUE(json_->start());
    }
    json_->setSilent(false);
  }
}

// A receiver without the JSON channel whose link is taken down keeps its connections open and
// simply stops answering. The direct-cast heartbeat is then the only regular exchange with it:
// seven silent ticks after it last answered the page says it is not answering, and the session
// is given up 36 s after that last answer, as the JSON channel gives up a silent receiver. A
// receiver that never answered the heartbeat is not judged by it.
TEST_F(ConnectionStateTest, ASilentReceiverWithoutModeratorModeIsNoticedByItsHeartbeat) {
  enum class Then { GivenUp, AnswersAgain, NeverAnswered };
  struct Row {
    const char* name;
    Then then;
  };
  const Row rows[] = {
      {"silent until given up", Then::GivenUp},
      {"silent, then answers again", Then::AnswersAgain},
      {"never answered the heartbeat", Then::NeverAnswered},
  };
  krlink::KorviaGlobal::setTovyAtvVersion(0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    direct_ = std::make_unique<fakerx::FakeDirectCast>(kStateHost, 0);
    direct_->setAnswerHeartbeats(row.then != Then::NeverAnswered);
    ASSERT_TRUE(direct_->start());
    listPage_.handedBackIn.reset();
    connect(false);
    if (HasFatalFailure()) return;
    auto handedBack = [&] { return listPage_.handedBackIn.has_value(); };
    auto notAnswering = [&] { return connection_->sessionState() != SessionState::Connected; };
    auto* heartbeat = screen_->session().directCast();
    ASSERT_NE(heartbeat, nullptr);
    ASSERT_TRUE(RunLoop::runUntil([&] { return direct_->connectedClients() == 1; }, kStateWait));

    if (row.then == Then::NeverAnswered) {
      // Heartbeats go out and nothing answers: the socket is made anew every seven ticks, and
      // the page goes on saying the receiver is connected.
      EXPECT_EQ(runDirectFor(20, false, notAnswering), 20);
      EXPECT_GE(heartbeatsIn(direct_->receivedBytes()), 15);
      expectAnswering();
    } else {
      ASSERT_LT(runDirectFor(5, true, [&] { return heartbeat->hasAnswered(); }), 5);
      direct_->setSilent(true);
      double told = runDirectFor(10, false, notAnswering);
      EXPECT_LE(told, 8) << "the page said it only after " << told << " s";
      expectNotAnswering();
      if (row.then == Then::GivenUp) {
        double gaveUp = told + runDirectFor(60, false, handedBack);
        EXPECT_GE(gaveUp, 34);
        EXPECT_LE(gaveUp, 37) << "given up " << gaveUp << " s after the receiver fell silent";
        EXPECT_EQ(listPage_.handedBackIn, SessionState::Lost);
      } else {
        direct_->setSilent(false);
        EXPECT_LT(runDirectFor(10, true, [&] { return !notAnswering(); }), 10);
        expectAnswering();
        // The give-up that was running is off.
        runDirectFor(40, true, handedBack);
        EXPECT_FALSE(handedBack());
      }
    }

    screen_->cast_disConnectOperator();
    screen_.reset();
    krlink::KRGlobalSocket::sharedInstance().reset();
    foundation::DispatchQueue::main().drain();
    direct_->stop();
    direct_.reset();
    time_.advanceSeconds(1);
  }
}

// A receiver without moderator mode that answers every beat of the direct-cast heartbeat but
// reads none of them: once what the system holds for the connection is full, the beat waiting
// longest is given as long as a silent receiver may stay silent; then the connection ends, the
// beats go unanswered, and the page says the receiver is not answering, as for any silent one.
TEST_F(ConnectionStateTest, AReceiverThatAnswersTheHeartbeatButReadsNoneOfItIsNotAnswering) {
  krlink::KorviaGlobal::setTovyAtvVersion(0);
  testsupport::NonReadingPeer peer(kStateHost);
  ASSERT_TRUE(peer.listening());
  directCastPort_ = peer.port();
  connect(false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(peer.acceptNext());
  auto* heartbeat = screen_->session().directCast();
  ASSERT_NE(heartbeat, nullptr);
  auto notAnswering = [&] { return connection_->sessionState() != SessionState::Connected; };
  const std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 0\r\n\r\n";
  int seconds = 0;
  for (; seconds < 120 && !notAnswering(); ++seconds) {
    time_.advanceSeconds(1);
    // Answered each second while the connection lasts (it reads none of the beats), and the
    // answer read here, so the miss count follows the connection, not the machine's speed.
    if (peer.otherEndOpen() && peer.send(answer)) {
      // (The first answer goes to the socket's first read, which the heartbeat does not count.)
      RunLoop::runUntil(
          [&] {
            return heartbeat->missCount() == 0 || !peer.otherEndOpen() ||
                   (seconds == 0 && peer.sentTaken());
          },
          std::chrono::seconds(60));
    }
    foundation::DispatchQueue::main().drain();
  }
  EXPECT_TRUE(notAnswering()) << "still connected after " << seconds
                              << " s of a receiver that reads none of the heartbeat";
  expectNotAnswering();
  screen_->cast_disConnectOperator();
}

}  // namespace connectionstatetest
