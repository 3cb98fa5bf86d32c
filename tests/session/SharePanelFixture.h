#pragma once

// The connected screen with the real sharing behind it (capture, H.264 encode, cast session)
// sharing to the fake receiver on loopback, with its text, JSON and direct-cast channels, on
// virtual time: what the sharing panel says is read off the panel itself. The capture is the
// test's own pictures unless a test gives a real one (a desktop portal, an X server).

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cast/VideoConnection.h"
#include "castsession/PipelineFixture.h"
#include "link/DataManage.h"
#include "link/DeviceFeatures.h"
#include "link/KorviaGlobal.h"
#include "link/ReceiverConnection.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KRCommandText.h"
#include "link/channel/KRGlobalSocket.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/AudioOutputDevices.h"
#include "platform/system/InProcessAudioDeviceRegistry.h"
#include "platform/ui/Assets.h"
#include "session/ConnectSucceedCastActiveBriskoUI.h"
#include "session/ConnectSucceedViewController.h"
#include "session/DirectCastHeartbeat.h"
#include "session/MasterControlWarnWindowController.h"
#include "session/SessionFakes.h"
#include "session/SharingController.h"
#include "support/channelfake/ExchangeAtRest.h"
#include "support/channelfake/FakeCommandChannel.h"
#include "support/channelfake/FakeDirectCast.h"
#include "support/channelfake/FakeJsonChannel.h"

namespace sessiontest {

class SharePanelFixture : public PipelineFixture {
 protected:
  static constexpr const char* kName = "Board Room";

  // The receiver listens on `host`, the cast's audio input on `audioIn` (loopback addresses).
  SharePanelFixture(std::string host, std::string audioIn)
      : PipelineFixture(audioIn), host_(std::move(host)), addresses_{host_, audioIn} {}

  static std::string starting() {
    return ui::Localization::format("CastActive_StartingBadgeFormat", {kName});
  }
  static std::string sharing() {
    return ui::Localization::format("CastActive_SharingBadgeFormat", {kName});
  }
  static std::string notAnswering() {
    return ui::Localization::format("CastActive_NotAnsweringBadgeFormat", {kName});
  }
  static std::string asking() { return ui::L("CastActive_AskingDesktopBadge"); }
  // "MM:SS" as whole seconds.
  static int seconds(const std::string& clock) {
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

  void SetUp() override {
    PipelineFixture::SetUp();
    defaults_ = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults_);
    krlink::KorviaGlobal::resetForTesting();
    krlink::KorviaGlobal::setTovyAtvVersion(1);  // no direct-cast heartbeat unless a test asks
    krlink::KRGlobalSocket::sharedInstance().reset();
    krlink::ConnectManage::sharedConnectManage().reset();
    registry_ = std::make_shared<sys::InProcessAudioDeviceRegistry>();
    registry_->setDefaultOutputDevice(registry_->addDevice("Speakers"));
    registry_->addDevice("VozeZuvur");
    sys::setAudioOutputBackend(registry_);
    command_ = std::make_unique<fakerx::FakeCommandChannel>(
        host_, 0, std::string(krlink::channel::commandtext::kDefaultAuthWord));
    json_ = std::make_unique<fakerx::FakeJsonChannel>(host_, 0);
    ASSERT_TRUE(command_->start());
    ASSERT_TRUE(json_->start());
    rx_ = &receiver(host_);
    provider->content.displays[0].frame = {0, 0, 320, 240};
  }

  void TearDown() override {
    if (screen_) screen_->cast_disConnectOperator();
    screen_.reset();
    sharing_.reset();
    foundation::DispatchQueue::main().drain();
    sessiontest::resetLinkObjects();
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
    device->mHostIp = host_;
    device->mDevicename = kName;
    device->isConnect = true;
    device->mServer_features = moderated ? krlink::DeviceFeatures::kModerator : 0;
    device->heart_beatPort = json_->port();
    device->sendfileModel = 1;
    connection_ = krlink::ReceiverConnection::make(device);
    krlink::DataManage::sharedDataManage().setCurrentConnection(connection_);
    ASSERT_NE(krlink::KRGlobalSocket::sharedInstance().createSocketWithTimerOut(
                  host_, command_->port(), 3.0),
              nullptr);
    ASSERT_TRUE(
        foundation::RunLoop::runUntil([&] { return !command_->authLines().empty(); }, kRealWait));

    session::SharingEnvironment env;
    env.sleepLock = std::make_shared<NoSleepLock>();
    if (virtualDisplays) {
      env.createVirtualDisplay = [this](bool applyModes, double timeout, auto completion) {
        ++*virtualDisplaysBeingMade_;
        // Counted by what the completion holds: it may come after the test.
        virtualDisplays->createVirtualDisplayAsync(
            applyModes, timeout,
            [making = virtualDisplaysBeingMade_, completion = std::move(completion)](bool made,
                                                                                     auto error) {
              --*making;
              completion(made, std::move(error));
            });
      };
      env.removeVirtualDisplay = [this] { virtualDisplays->cleanupVirtualDisplay(); };
    }
    if (source) capture = source;
    env.makeCastManager = [this](const krlink::DevicePtr& d) {
      auto cast = pipelineEnvironment();
      if (castChanges) castChanges(cast);
      return cast::CastManager::create(d, cast);
    };
    sharing_ = std::make_shared<session::SharingController>(env, nullptr);
    session::SessionServices services;
    services.sharing = sharing_;
    services.preview = std::make_shared<RecordingPreview>();
    services.roomDevices = std::make_shared<RecordingRoomDevices>();
    services.diagnosis = std::make_shared<RecordingDiagnosis>();
    if (direct_) services.directCastPort = direct_->port();
    screen_ = std::make_unique<session::ConnectSucceedViewController>(services, connection_);
    screen_->view();
    screen_->setConnectSucceedDelegate(&listPage_);
    if (moderated) {
      ASSERT_TRUE(
          foundation::RunLoop::runUntil([&] { return json_->connectedClients() == 1; }, kRealWait));
      time.advanceSeconds(1);
      ASSERT_TRUE(foundation::RunLoop::runUntil(
          [&] { return !json_->receivedWithKey("heartbeat").empty(); }, kRealWait));
    }
    if (direct_) {
      auto* heartbeat = screen_->session().directCast();
      ASSERT_NE(heartbeat, nullptr);
      ASSERT_LT(runFor(5, [&] { return heartbeat->hasAnswered(); }), 5);
    }
    foundation::DispatchQueue::main().drain();
  }

  // Ends the connection and forgets the screen, so that the test can connect again.
  void disconnect() {
    screen_->cast_disConnectOperator();
    screen_.reset();
    sharing_.reset();
    krlink::ConnectManage::sharedConnectManage().reset();
    krlink::KRGlobalSocket::sharedInstance().reset();
    session::MasterControlWarnWindowController::sharedInteractionTipWindow().close();
    foundation::DispatchQueue::main().drain();
    time.advanceSeconds(1);
  }

  // Starts sharing and waits until the panel is up and the receiver's video is connected.
  void share() {
    sharing_->startSharing();
    ASSERT_TRUE(foundation::RunLoop::runUntil(
        [&] { return panel().connectSucceed_isCastActiveUIVisible(); }, kRealWait));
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
  // The page's warning now: its identifier and its text ("" when none is shown).
  std::string warning() { return screen_->visibleWarnIdentifier(); }
  static std::string warningText() {
    return session::MasterControlWarnWindowController::sharedInteractionTipWindow()
        .masterConWarn_multiText()
        ->text()
        .toStdString();
  }

  // `done`, noting on the way what the panel said: "Sharing" (saidSharing), the receiver not
  // answering (saidNotAnswering).
  std::function<bool()> watching(std::function<bool()> done) {
    return [this, done = std::move(done)] {
      if (panel().connectSucceed_isCastActiveUIVisible()) {
        const std::string now = badge();
        saidSharing = saidSharing || now == sharing();
        saidNotAnswering = saidNotAnswering || now == notAnswering();
      }
      return done();
    };
  }

  // A second of virtual time at a time (the channels' and the cast's timers), pictures while the
  // capture runs, and after each second the real work it started, until `done` holds or the
  // seconds are used up. The seconds used.
  double runFor(double limit, const std::function<bool()>& done) {
    double used = 0;
    while (used < limit && !done()) {
      time.advanceSeconds(1);
      used += 1;
      picture();
      settle(done);
    }
    return used;
  }
  // After a step of virtual time: the real work it started until it has settled, or `done`.
  void settle(const std::function<bool()>& done = [] { return false; }) {
    if (!fakerx::runUntilSettled([this] { return realWorkAtRest(); }, done, kSettleLimit))
      unsettled();
  }

  // One look at the real work of the connection and the share (fakerx::exchangeAtRest): the
  // video connections' socket queue, the encoder and its output queue are passed through; a
  // picture the encoder still holds, the test's own capture still starting, a real source's work
  // under way, and sound its input has not handled, are under way. The sources are looked at
  // first: what they hand on meanwhile is in the encoder when that is looked at.
  bool realWorkAtRest() {
    const bool sources = sourcesAtRest();
    const bool atRest = fakerx::exchangeAtRest(addresses_, [this] {
      cast::VideoConnection::socketQueue().sync([] {});
      if (auto encoder = stream ? stream->currentEncoder() : nullptr) encoder->completeFrames();
    });
    const bool encoding = stream && stream->pendingEncodeCount() > 0;
    const bool ownCaptureStarting = stream && !capture && stream->isStartingCapture();
    return sources && atRest && !encoding && !ownCaptureStarting && soundAtRest();
  }
  // The real sources a test gives (a capture of its own X server, the extended display made on
  // it), at rest: what of their work is under way is the test's to say.
  // `busy`, where given, gets what is under way.
  virtual bool sourcesAtRest(std::string* busy = nullptr) { return true; }
  // Extended displays asked of `virtualDisplays` whose making has not come back yet (main queue).
  int virtualDisplaysBeingMade() const { return *virtualDisplaysBeingMade_; }
  // Every datagram of sound the cast's input kept has been encoded and sent, or pushed out: on a
  // loaded machine its handler lags behind the test's seconds, and a queue that fills over
  // several of them drops what a test then counts on.
  bool soundAtRest() {
    const auto* input = audioStream ? audioStream->audioUdpServer() : nullptr;
    if (!input) return true;
    const auto c = input->counts();
    return c.accepted == c.delivered + c.dropped;
  }
  // The condition for a loop that waits after a virtual second: `done`, or the real work the
  // second started has settled.
  std::function<bool()> settledOr(std::function<bool()> done) {
    return fakerx::settledOr([this] { return realWorkAtRest(); }, std::move(done));
  }
  // The real work of a second did not settle in kSettleLimit (something stays under way, such as
  // a socket nobody reads): the test goes on, as slow as that makes it, and says what it saw for
  // a reader of a run that then fails.
  void unsettled() {
    std::string busy;
    testsupport::loopbackAtRest(addresses_, &busy);
    if (!fakerx::FakeTcpServer::everyServerIdle()) busy += " (a fake server at work)";
    sourcesAtRest(&busy);
    if (stream && stream->pendingEncodeCount() > 0) busy += " (pictures in the encoder)";
    fprintf(stderr, "The real work of the virtual second at %.0f s did not settle in %lld ms: %s\n",
            time.elapsed(), static_cast<long long>(kSettleLimit.count()), busy.c_str());
  }
  static constexpr std::chrono::milliseconds kSettleLimit{5000};
  // The bound of the fixture's waits in real time (a connection, the panel showing): they end at
  // what they wait for, and the bound only turns a fault into a failure, far above what a loaded
  // machine takes (the panel of a share on a desktop's portal took 3.2 s beside four busy loops).
  static constexpr std::chrono::seconds kRealWait{60};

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

  // What a test changes in every cast it starts (its remote control, say).
  std::function<void(cast::CastManagerEnvironment&)> castChanges;
  bool saidSharing = false;
  bool saidNotAnswering = false;
  std::shared_ptr<int> virtualDisplaysBeingMade_ = std::make_shared<int>(0);
  const std::string host_;
  // The loopback addresses of the receiver and of the cast's audio input.
  const std::vector<std::string> addresses_;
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

}  // namespace sessiontest
