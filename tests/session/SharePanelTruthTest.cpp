// What the sharing panel says while a share starts, runs and loses its receiver: the real
// connected screen with the real sharing (capture, H.264 encode, cast session) to the fake
// receiver on loopback, its text, JSON and direct-cast channels, on virtual time. "Sharing" and
// the clock belong to pictures going out: not before the first one, not while the desktop's
// dialog asks, not while the receiver is silent.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "castsession/PipelineFixture.h"
#include "link/DataManage.h"
#include "link/DeviceFeatures.h"
#include "link/KorviaGlobal.h"
#include "link/ReceiverConnection.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KRCommandText.h"
#include "link/channel/KRGlobalSocket.h"
#include "platform/capture/PortalCaptureProvider.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/AudioOutputDevices.h"
#include "platform/system/InProcessAudioDeviceRegistry.h"
#include "platform/ui/Assets.h"
#include "portal/PortalTestBus.h"
#include "session/ConnectSucceedCastActiveBriskoUI.h"
#include "session/ConnectSucceedViewController.h"
#include "session/DirectCastHeartbeat.h"
#include "session/MasterControlWarnWindowController.h"
#include "session/SessionFakes.h"
#include "session/SharingController.h"
#include "support/PrivateXvfb.h"
#include "support/channelfake/FakeCommandChannel.h"
#include "support/channelfake/FakeDirectCast.h"
#include "support/channelfake/FakeJsonChannel.h"

namespace sharepaneltruth {

using foundation::RunLoop;

constexpr const char* kHost = "127.0.47.2";
constexpr const char* kAudioIn = "127.0.47.1";
constexpr const char* kName = "Board Room";

std::string starting() {
  return ui::Localization::format("CastActive_StartingBadgeFormat", {kName});
}
std::string sharing() { return ui::Localization::format("CastActive_SharingBadgeFormat", {kName}); }
std::string notAnswering() {
  return ui::Localization::format("CastActive_NotAnsweringBadgeFormat", {kName});
}
std::string asking() { return ui::L("CastActive_AskingDesktopBadge"); }

// "MM:SS" as whole seconds.
int seconds(const std::string& clock) {
  return std::stoi(clock.substr(0, 2)) * 60 + std::stoi(clock.substr(3, 2));
}

struct NoSleepLock : session::DisplaySleepLock {
  uint32_t take(const std::string&) override { return 1; }
  void release(uint32_t) override {}
};

struct ListPage : korvia::ConnectSucceedOperator {
  bool handedBack = false;
  std::vector<std::string> endedBy;
  void disConnectOperator() override {
    handedBack = true;
    krlink::DataManage::sharedDataManage().setCurrentConnection(nullptr);
  }
  void receiverEndedConnection(const std::string& name) override { endedBy.push_back(name); }
};

class SharePanelTruth : public sessiontest::PipelineFixture {
 protected:
  SharePanelTruth() : PipelineFixture(kAudioIn) {}

  void SetUp() override {
    PipelineFixture::SetUp();
    defaults_ = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults_);
    krlink::KorviaGlobal::resetForTesting();
    krlink::KorviaGlobal::setTovyAtvVersion(1);  // no direct-cast heartbeat unless a row asks
    krlink::KRGlobalSocket::sharedInstance().reset();
    krlink::ConnectManage::sharedConnectManage().reset();
    registry_ = std::make_shared<sys::InProcessAudioDeviceRegistry>();
    registry_->setDefaultOutputDevice(registry_->addDevice("Speakers"));
    registry_->addDevice("VozeZuvur");
    sys::setAudioOutputBackend(registry_);
    command_ = std::make_unique<fakerx::FakeCommandChannel>(
        kHost, 0, std::string(krlink::channel::commandtext::kDefaultAuthWord));
    json_ = std::make_unique<fakerx::FakeJsonChannel>(kHost, 0);
    ASSERT_TRUE(command_->start());
    ASSERT_TRUE(json_->start());
    rx_ = &receiver(kHost);
    provider->content.displays[0].frame = {0, 0, 320, 240};
  }

  void TearDown() override {
    if (screen_) screen_->cast_disConnectOperator();
    screen_.reset();
    sharing_.reset();
    foundation::DispatchQueue::main().drain();
    krlink::ConnectManage::sharedConnectManage().reset();
    krlink::KRGlobalSocket::sharedInstance().reset();
    krlink::DataManage::sharedDataManage().setCurrentConnection(nullptr);
    foundation::DispatchQueue::main().drain();
    command_->stop();
    json_->stop();
    if (direct_) direct_->stop();
    session::MasterControlWarnWindowController::sharedInteractionTipWindow().close();
    sys::setAudioOutputBackend(nullptr);
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(nullptr);
  }

  // The connect flow's hand-over, then the connected screen with the real sharing. `source`
  // replaces the test's own pictures (a desktop portal, an X server).
  void connect(bool moderated, std::shared_ptr<capture::CaptureProvider> source = nullptr) {
    auto device = std::make_shared<krlink::Device>();
    device->mHostIp = kHost;
    device->mDevicename = kName;
    device->isConnect = true;
    device->mServer_features = moderated ? krlink::DeviceFeatures::kModerator : 0;
    device->heart_beatPort = json_->port();
    device->sendfileModel = 1;
    connection_ = krlink::ReceiverConnection::make(device);
    krlink::DataManage::sharedDataManage().setCurrentConnection(connection_);
    ASSERT_NE(krlink::KRGlobalSocket::sharedInstance().createSocketWithTimerOut(
                  kHost, command_->port(), 3.0),
              nullptr);
    ASSERT_TRUE(
        RunLoop::runUntil([&] { return !command_->authLines().empty(); }, std::chrono::seconds(5)));

    session::SharingEnvironment env;
    env.sleepLock = std::make_shared<NoSleepLock>();
    if (source) capture = source;
    env.makeCastManager = [this](const krlink::DevicePtr& d) {
      return cast::CastManager::create(d, pipelineEnvironment());
    };
    sharing_ = std::make_shared<session::SharingController>(env, nullptr);
    session::SessionServices services;
    services.sharing = sharing_;
    services.preview = std::make_shared<sessiontest::RecordingPreview>();
    services.roomDevices = std::make_shared<sessiontest::RecordingRoomDevices>();
    services.diagnosis = std::make_shared<sessiontest::RecordingDiagnosis>();
    if (direct_) services.directCastPort = direct_->port();
    screen_ = std::make_unique<session::ConnectSucceedViewController>(services, connection_);
    screen_->view();
    screen_->setConnectSucceedDelegate(&listPage_);
    if (moderated) {
      ASSERT_TRUE(RunLoop::runUntil([&] { return json_->connectedClients() == 1; },
                                    std::chrono::seconds(5)));
      time.advanceSeconds(1);
      ASSERT_TRUE(RunLoop::runUntil([&] { return !json_->receivedWithKey("heartbeat").empty(); },
                                    std::chrono::seconds(5)));
    }
    if (direct_) {
      auto* heartbeat = screen_->session().directCast();
      ASSERT_NE(heartbeat, nullptr);
      ASSERT_LT(runFor(5, [&] { return heartbeat->hasAnswered(); }), 5);
    }
    foundation::DispatchQueue::main().drain();
  }

  // Starts sharing and waits until the panel is up and the receiver's video is connected.
  void share() {
    sharing_->startSharing();
    ASSERT_TRUE(RunLoop::runUntil([&] { return panel().connectSucceed_isCastActiveUIVisible(); },
                                  std::chrono::seconds(5)));
  }
  bool captureUp() {
    return provider->streamCount() >= 1 && provider->last()->running && stream &&
           !stream->isStartingCapture();
  }
  // A picture whenever the test's capture runs, as a screen that keeps changing gives one.
  void picture() {
    if (captureUp()) push(uint8_t(40 + (t_ / 34) % 150));
  }

  session::ConnectSucceedCastActiveBriskoUI& panel() { return screen_->castActiveUI(); }
  std::string badge() { return panel().castActiveSharingBadgeLabel()->text().toStdString(); }
  std::string clock() { return panel().castActiveElapsedLabel()->text().toStdString(); }

  // A second of virtual time at a time (the channels' and the cast's timers), pictures while the
  // capture runs, and the sockets' real work in between, until `done` holds or the seconds are
  // used up. The seconds used.
  double runFor(double limit, const std::function<bool()>& done) {
    double used = 0;
    while (used < limit && !done()) {
      time.advanceSeconds(1);
      used += 1;
      picture();
      RunLoop::runUntil(done, std::chrono::milliseconds(40));
    }
    return used;
  }

  // Shares until pictures go out and the clock has run `secondsShared`.
  void shareUntilLive(int secondsShared) {
    share();
    ASSERT_LT(runFor(10, [&] { return badge() == sharing(); }), 10) << badge();
    runFor(secondsShared, [] { return false; });
    ASSERT_EQ(seconds(clock()), secondsShared) << clock();
  }

  void silence(bool on) {
    json_->setSilent(on);
    if (direct_) direct_->setSilent(on);
    rx_->setSilent(on);
  }

  std::shared_ptr<foundation::UserDefaults> defaults_;
  std::shared_ptr<sys::InProcessAudioDeviceRegistry> registry_;
  std::unique_ptr<fakerx::FakeCommandChannel> command_;
  std::unique_ptr<fakerx::FakeJsonChannel> json_;
  std::unique_ptr<fakerx::FakeDirectCast> direct_;
  fakecast::FakeCastReceiver* rx_ = nullptr;
  krlink::ReceiverConnectionPtr connection_;
  ListPage listPage_;
  std::shared_ptr<session::SharingController> sharing_;
  std::unique_ptr<session::ConnectSucceedViewController> screen_;
};

// Until the first picture is out the panel says the share is starting and its clock stands at
// 00:00, however long that takes; from it the clock runs, and a pause stops it.
TEST_F(SharePanelTruth, TheClockStartsWithTheFirstPictureAndStandsWhilePaused) {
  connect(false);
  if (HasFatalFailure()) return;
  share();
  ASSERT_TRUE(RunLoop::runUntil([&] { return captureUp(); }, std::chrono::seconds(5)));
  time.advanceSeconds(5);
  RunLoop::runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(badge(), starting());
  EXPECT_EQ(clock(), "00:00");
  EXPECT_NE(badge().find(kName), std::string::npos);

  push(120);
  ASSERT_TRUE(RunLoop::runUntil([&] { return badge() == sharing(); }, std::chrono::seconds(5)))
      << badge();
  EXPECT_EQ(clock(), "00:00");
  runFor(3, [] { return false; });
  EXPECT_EQ(clock(), "00:03");

  panel().castActivePauseButton()->click();
  EXPECT_EQ(badge(), ui::L("CastActive_PausedBadge"));
  runFor(4, [] { return false; });
  EXPECT_EQ(clock(), "00:03");
  panel().castActivePauseButton()->click();
  runFor(2, [] { return false; });
  EXPECT_EQ(clock(), "00:05");
  EXPECT_EQ(badge(), sharing());
}

// The receiver falls silent in the middle of a cast (it reads what it gets and answers nothing,
// on every channel). Within 8 s the panel says it is not answering and its clock stands; when
// the receiver answers again the share comes back on its own and the clock goes on from where
// it stood. With and without moderator mode (the JSON heartbeat, or the direct-cast one).
TEST_F(SharePanelTruth, ASilentReceiverIsShownWhileSharingAndItsReturnRestoresTheShare) {
  for (bool moderated : {false, true}) {
    SCOPED_TRACE(moderated ? "moderator mode" : "no moderator mode");
    if (!moderated) {
      krlink::KorviaGlobal::setTovyAtvVersion(0);
      direct_ = std::make_unique<fakerx::FakeDirectCast>(kHost, 0);
      direct_->setAnswerHeartbeats(true);
      ASSERT_TRUE(direct_->start());
    }
    listPage_.handedBack = false;
    connect(moderated);
    if (HasFatalFailure()) return;
    shareUntilLive(5);
    if (HasFatalFailure()) return;

    silence(true);
    double told = runFor(12, [&] { return badge() == notAnswering(); });
    EXPECT_LE(told, 8) << "the panel said it only after " << told << " s: " << badge();
    const std::string stood = clock();
    EXPECT_LE(seconds(stood), 5 + int(told));
    runFor(4, [] { return false; });
    EXPECT_EQ(clock(), stood) << "the clock ran while the receiver was silent";
    EXPECT_TRUE(panel().connectSucceed_isCastActiveUIVisible());

    silence(false);
    double back = runFor(30, [&] { return badge() == sharing(); });
    EXPECT_LT(back, 30) << badge();
    EXPECT_GE(seconds(clock()), seconds(stood)) << "the share's time starts again from zero";
    const int resumed = seconds(clock());
    runFor(2, [] { return false; });
    EXPECT_EQ(seconds(clock()), resumed + 2);
    EXPECT_FALSE(listPage_.handedBack);

    screen_->cast_disConnectOperator();
    screen_.reset();
    sharing_.reset();
    krlink::ConnectManage::sharedConnectManage().reset();
    krlink::KRGlobalSocket::sharedInstance().reset();
    foundation::DispatchQueue::main().drain();
    time.advanceSeconds(1);
  }
}

// The receiver answers its heartbeat again but its cast never comes back: the share is given up
// after its restarts, the panel goes, and the page says the share ended and why.
TEST_F(SharePanelTruth, AShareWhoseReceiverNeverComesBackEndsWithAWord) {
  connect(true);
  if (HasFatalFailure()) return;
  shareUntilLive(3);
  if (HasFatalFailure()) return;
  silence(true);
  ASSERT_LE(runFor(12, [&] { return badge() == notAnswering(); }), 8) << badge();
  json_->setSilent(false);
  auto ended = [&] { return !panel().connectSucceed_isCastActiveUIVisible(); };
  EXPECT_LT(runFor(90, ended), 90);
  EXPECT_EQ(screen_->visibleWarnIdentifier(), "cast_endedNotAnswering");
  EXPECT_EQ(session::MasterControlWarnWindowController::sharedInteractionTipWindow()
                .masterConWarn_multiText()
                ->text()
                .toStdString(),
            ui::L("Cast_EndedNotAnswering"));
  EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
  EXPECT_FALSE(listPage_.handedBack) << "the connection itself answers";
}

// On Wayland the desktop's own dialog decides. While it is open the panel says the share waits
// for the desktop's permission and nothing runs the clock; Stop ends the wait. A declined dialog,
// or a portal with nothing to share, ends the receiver's session at once (its TEARDOWN) and says
// why. Against the fake portal on a private session bus.
TEST_F(SharePanelTruth, TheDesktopsDialogIsSaidAndADeclinedOrStoppedStartEndsAtTheReceiver) {
  struct Row {
    const char* name;
    std::vector<std::string> portal;
    const char* said;  // the warning's text key; none for the user's own Stop
  };
  const Row rows[] = {
      {"the dialog stays open, Stop", {"--never-start", "--no-remote-desktop"}, nullptr},
      {"the dialog is declined", {"--decline", "--no-remote-desktop"}, "Cast_CaptureDeclined"},
      {"declined, remote desktop", {"--decline"}, "Cast_CaptureDeclined"},
      {"the portal fails the start", {"--fail-start", "--no-remote-desktop"}, "Cast_CaptureFailed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    portaltest::PrivateSessionBus bus;
    if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon here";
    portaltest::FakePortal portal(bus, row.portal);
    if (!portal.ready()) GTEST_SKIP() << "the fake portal did not start (python3-dbus?)";
    connect(false, std::make_shared<capture::PortalCaptureProvider>());
    if (HasFatalFailure()) return;
    const size_t teardowns = rx_->count("TEARDOWN");
    share();
    if (HasFatalFailure()) return;
    bool saidSharing = false;
    auto watch = [&](const std::function<bool()>& done) {
      return [&, done] {
        if (panel().connectSucceed_isCastActiveUIVisible() && badge() == sharing())
          saidSharing = true;
        return done();
      };
    };
    if (!row.said) {
      ASSERT_TRUE(
          RunLoop::runUntil(watch([&] { return badge() == asking(); }), std::chrono::seconds(10)))
          << badge();
      EXPECT_EQ(panel().castActivePlaceholderLabel()->text().toStdString(),
                ui::L("CastActive_AskingDesktopHint"));
      runFor(5, watch([] { return false; }));
      EXPECT_EQ(clock(), "00:00");
      panel().castActiveStopButton()->click();
    }
    EXPECT_TRUE(RunLoop::runUntil(watch([&] { return rx_->count("TEARDOWN") > teardowns; }),
                                  std::chrono::seconds(10)))
        << "the receiver kept a session with no pictures";
    EXPECT_TRUE(RunLoop::runUntil([&] { return !panel().connectSucceed_isCastActiveUIVisible(); },
                                  std::chrono::seconds(5)));
    EXPECT_FALSE(saidSharing);
    EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
    if (row.said) {
      EXPECT_EQ(screen_->visibleWarnIdentifier(), "cast_captureFailed");
      EXPECT_EQ(session::MasterControlWarnWindowController::sharedInteractionTipWindow()
                    .masterConWarn_multiText()
                    ->text()
                    .toStdString(),
                ui::L(row.said));
    } else {
      EXPECT_EQ(screen_->visibleWarnIdentifier(), "");
    }
    screen_->cast_disConnectOperator();
    screen_.reset();
    sharing_.reset();
    session::MasterControlWarnWindowController::sharedInteractionTipWindow().close();
    foundation::DispatchQueue::main().drain();
    time.advanceSeconds(1);
  }
}

// On X11 a capture that cannot start after the panel opened (here an X server without the
// DAMAGE extension) ends the receiver's session at once and says why; "Sharing" is never said.
TEST_F(SharePanelTruth, AnX11CaptureThatCannotStartEndsTheShareAndSaysWhy) {
  testsupport::PrivateXvfb xvfb;
  if (!xvfb.startOwn("640x480", {"-extension", "DAMAGE"}, /*exportDisplay=*/false))
    GTEST_SKIP() << "no Xvfb: " << xvfb.error();
  auto x11 = capture::createX11CaptureProvider(xvfb.display());
  ASSERT_TRUE(x11);
  connect(false, x11);
  if (HasFatalFailure()) return;
  share();
  if (HasFatalFailure()) return;
  bool saidSharing = false;
  ASSERT_TRUE(RunLoop::runUntil(
      [&] {
        if (panel().connectSucceed_isCastActiveUIVisible() && badge() == sharing())
          saidSharing = true;
        return rx_->count("TEARDOWN") >= 1;
      },
      std::chrono::seconds(10)));
  EXPECT_FALSE(saidSharing);
  EXPECT_TRUE(RunLoop::runUntil([&] { return !panel().connectSucceed_isCastActiveUIVisible(); },
                                std::chrono::seconds(5)));
  EXPECT_EQ(screen_->visibleWarnIdentifier(), "cast_captureFailed");
  EXPECT_EQ(session::MasterControlWarnWindowController::sharedInteractionTipWindow()
                .masterConWarn_multiText()
                ->text()
                .toStdString(),
            ui::L("Cast_CaptureFailed"));
  EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
}

// The receiver ends the connection while this computer shares to it ("disconnectClient"):
// the share ends, the list page takes over and is told who ended it, so it can say so.
TEST_F(SharePanelTruth, TheReceiverEndingTheConnectionWhileSharingIsSaid) {
  connect(true);
  if (HasFatalFailure()) return;
  shareUntilLive(2);
  if (HasFatalFailure()) return;
  json_->push(nlohmann::json{{"disconnectClient", "N"}});
  ASSERT_TRUE(RunLoop::runUntil([&] { return listPage_.handedBack; }, std::chrono::seconds(5)));
  EXPECT_EQ(listPage_.endedBy, std::vector<std::string>{kName});
  EXPECT_TRUE(
      RunLoop::runUntil([&] { return rx_->count("TEARDOWN") >= 1; }, std::chrono::seconds(5)));
  EXPECT_FALSE(panel().connectSucceed_isCastActiveUIVisible());
}

}  // namespace sharepaneltruth
