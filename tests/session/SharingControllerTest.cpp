// Sharing from the connected screen: the real cast (synthetic capture, real H.264 and AAC
// encode) to the fake receiver on loopback, the clean-up of what sharing changed on this
// computer, and the moderator's share and full-screen rules against the fake JSON channel.
#include <dirent.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <optional>

#include "JsonChannelRoundTrip.h"
#include "castsession/PipelineFixture.h"
#include "connect/CastMoreWindowController.h"
#include "link/CastMoreListManager.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/ConnectManage.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/AudioOutputDevices.h"
#include "platform/system/InProcessAudioDeviceRegistry.h"
#include "platform/system/PowerAssertions.h"
#include "platform/system/PulseAudioOutputBackend.h"
#include "session/ConnectSucceedViewController.h"
#include "session/MirrorPermissionOverlay.h"
#include "session/ShareSound.h"
#include "session/ShareSourcePicker.h"
#include "session/SharingController.h"
#include "support/PrivatePulseServer.h"
#include "support/VirtualTime.h"
#include "support/channelfake/FakeJsonChannel.h"
#include "support/channelfake/FakeTcpServer.h"
#include "support/dbusfake/PrivateDBus.h"

using namespace sessiontest;
using foundation::RunLoop;
using session::MirrorPermissionOverlay;
using session::SharingController;
using Json = nlohmann::json;

namespace {

constexpr const char* kReceiver = "127.0.20.2";
constexpr const char* kAudioIn = "127.0.20.1";

struct RecordingSharingView : session::SharingView {
  std::vector<std::string> calls;
  std::vector<std::string> warnings;      // identifiers
  std::vector<std::string> warningTexts;  // their text keys
  std::string visibleWarn;
  std::string lastWarnText;
  bool castMoreShown = false;
  void showWarn(const std::string& text, const std::string&, const std::string& id) override {
    lastWarnText = text;
    warnings.push_back(id);
    warningTexts.push_back(text);
    visibleWarn = id;
  }
  std::string visibleWarnIdentifier() const override { return visibleWarn; }
  void closeWarnWindow() override {
    calls.push_back("closeWarn");
    visibleWarn.clear();
  }
  void showReconnecting(int attempt) override {
    calls.push_back("reconnecting " + std::to_string(attempt));
  }
  void closeReconnecting() override { calls.push_back("closeReconnecting"); }
  void startCastActiveUI() override { calls.push_back("activeUI"); }
  void endCastActiveUI() override { calls.push_back("endActiveUI"); }
  void showSourcePicker() override { calls.push_back("sourcePicker"); }
  void showToast(const std::string& key, const std::string& argument) override {
    calls.push_back("toast " + key + " " + argument);
  }
  void showWaitingRoomPanel(bool waiting) override {
    calls.push_back(waiting ? "waitingRoom" : "sharingPanel");
  }
  void openFileChooser() override { calls.push_back("fileChooser"); }
  void startPreview() override { calls.push_back("preview"); }
  bool portrait = false;
  bool hasPortraitPreviewWindow() const override { return portrait; }
  void closePortraitPreviewWindow() override {
    calls.push_back("closePortrait");
    portrait = false;
  }
  // Where the end of a switch goes (the screen hands it to its source picker).
  std::function<void(session::SourceSwitch)> switchEnded;
  void sourceSwitchEnded(session::SourceSwitch outcome) override {
    if (switchEnded) switchEnded(outcome);
  }
  int count(const std::string& call) const {
    return int(std::count(calls.begin(), calls.end(), call));
  }
};

struct CountingLock : session::DisplaySleepLock {
  int held = 0;
  uint32_t next = 0;
  uint32_t take(const std::string& name) override {
    EXPECT_EQ(name, "Korvia is casting");
    ++held;
    return ++next;
  }
  void release(uint32_t) override { --held; }
};

int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}
std::string fdNames() {
  std::string out;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (auto* e = readdir(d)) {
      char buf[256] = {};
      std::string path = std::string("/proc/self/fd/") + e->d_name;
      if (readlink(path.c_str(), buf, sizeof buf - 1) > 0) out += std::string(buf) + " ";
      std::string l = buf;
      if (l.rfind("socket:[", 0) == 0) {
        std::string inode = l.substr(8, l.size() - 9);
        for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/udp"}) {
          if (FILE* f = fopen(table, "r")) {
            char line[512];
            while (fgets(line, sizeof line, f))
              if (std::string(line).find(" " + inode + " ") != std::string::npos)
                out += std::string("\n  ") + table + ": " + line;
            fclose(f);
          }
        }
      }
    }
    closedir(d);
  }
  return out;
}
int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// The system pieces sharing touches: the default audio output (in process, with the virtual
// audio device), the sleep lock and the process-wide flags.
class SharingFixture : public PipelineFixture {
 protected:
  SharingFixture() : PipelineFixture(kAudioIn) {}
  void SetUp() override {
    PipelineFixture::SetUp();
    krlink::KorviaGlobal::resetForTesting();
    registry = std::make_shared<sys::InProcessAudioDeviceRegistry>();
    speakers = registry->addDevice("Speakers");
    virtualDevice = registry->addDevice("VozeZuvur");
    registry->setDefaultOutputDevice(speakers);
    sys::setAudioOutputBackend(registry);
    current = device(kReceiver);
    krlink::DataManage::sharedDataManage().setCurConnectDevice(current);
    krlink::CastMoreListManager::getInstance().clearDevsList();
  }
  void TearDown() override {
    controller.reset();
    foundation::DispatchQueue::main().drain();  // what the controller's teardown queued
    krlink::CastMoreListManager::getInstance().clearDevsList();
    cast::VideoSockListManager::getInstance().clearVideoSockList();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    sys::setAudioOutputBackend(nullptr);
    krlink::KorviaGlobal::resetForTesting();
  }

  // Sharing a 320x240 display, with the computer's power locks as its sleep lock.
  void controllerWithTheSystemsSleepLocks(sys::PowerAssertions& assertions) {
    provider->content.displays[0].frame = {0, 0, 320, 240};
    auto e = environment();
    e.sleepLock = std::make_shared<session::PowerDisplaySleepLock>(assertions);
    controller = std::make_unique<SharingController>(e, &view);
  }
  session::SharingEnvironment environment() {
    session::SharingEnvironment e;
    e.sleepLock = lock;
    e.makeCastManager = [this](const krlink::DevicePtr& d) {
      ++castsMade;
      return cast::CastManager::create(d, pipelineEnvironment());
    };
    return e;
  }
  void makeController() { controller = std::make_unique<SharingController>(environment(), &view); }

  // The cast reaches the receiver, and (`sound`) the share's sound set-up is done.
  bool casting(fakecast::FakeCastReceiver& rx, size_t setups, bool sound = true) {
    const bool cast = waitFor([&] {
                        return rx.count("SET_PARAMETER") >= setups &&
                               rx.video().connectionsAccepted() == int(setups);
                      }) &&
                      captureRunning();
    if (sound) soundSettled();
    return cast;
  }
  // The sound server's queue has done what sharing asked of it so far, and what it reported has
  // reached the controller.
  static void soundSettled() {
    sys::soundServerQueue().sync([] {});
    foundation::DispatchQueue::main().drain();
  }
  // What sharing changed on this computer, all at once.
  void expectSystemRestored() {
    soundSettled();
    EXPECT_EQ(sys::get_output_device_id(), speakers);
    EXPECT_EQ(lock->held, 0);
    EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
    EXPECT_FALSE(controller->systemChanges().any());
    EXPECT_FALSE(controller->isCast());
    EXPECT_FALSE(controller->hasRequestedMirror());
  }

  std::shared_ptr<sys::InProcessAudioDeviceRegistry> registry;
  uint32_t speakers = 0, virtualDevice = 0;
  krlink::DevicePtr current;
  std::shared_ptr<CountingLock> lock = std::make_shared<CountingLock>();
  RecordingSharingView view;
  std::unique_ptr<SharingController> controller;
  int castsMade = 0;
};

class SharingEndToEndTest : public SharingFixture {};

TEST_F(SharingEndToEndTest, ShareDecodesThenPauseAspectAndStopEachLeaveTheirMark) {
  auto& rx = receiver(kReceiver);
  provider->content.displays[0].frame = {0, 0, 320, 240};
  makeController();

  // Share: a cast to the receiver, the output on the virtual device, the lock held, the flag.
  controller->castActionPack();
  ASSERT_TRUE(casting(rx, 1));
  EXPECT_TRUE(controller->isMirroring());
  EXPECT_TRUE(controller->isCast());
  EXPECT_EQ(sys::get_output_device_id(), virtualDevice);
  EXPECT_EQ(krlink::KorviaGlobal::getDefaultAudioId(), speakers);
  EXPECT_EQ(lock->held, 1);
  EXPECT_TRUE(krlink::KorviaGlobal::getIsCasting());
  ASSERT_TRUE(waitFor([&] { return view.count("activeUI") == 1; }));

  for (uint8_t y : {60, 180}) push(y);
  ASSERT_TRUE(rx.video().waitFor([&] { return rx.video().pictureCount() == 2; }));
  EXPECT_EQ(rx.video().decodeErrors(), 0);
  EXPECT_NEAR(rx.video().pictures()[1].luma[0], 180, 4);
  sendAudio(12);
  ASSERT_TRUE(waitFor([&] { return rx.rtpPackets().size() >= 3; }));

  // Pause and resume: the cast's mark and the process-wide flag; pictures flow again after.
  struct Step {
    bool paused;
  };
  for (Step s : {Step{true}, Step{false}}) {
    controller->cast_pauseCastOperator();
    EXPECT_EQ(controller->castManager()->getPauseMark(), s.paused);
    EXPECT_EQ(krlink::KorviaGlobal::getIsPauseCast(), s.paused);
  }
  push(90);
  ASSERT_TRUE(rx.video().waitFor([&] { return rx.video().pictureCount() == 3; }));

  // The keep-aspect change goes to the receiver as a parameter.
  size_t parameters = rx.count("SET_PARAMETER");
  controller->sendScreenChange();
  ASSERT_TRUE(waitFor([&] { return rx.count("SET_PARAMETER") == parameters + 1; }));

  // The start toggle while sharing stops: the receiver sees the teardown, everything is put back.
  controller->startSharing();
  ASSERT_TRUE(
      waitFor([&] { return rx.count("TEARDOWN") == 1 && rx.video().connectionsClosed() == 1; }));
  EXPECT_FALSE(provider->last()->running);
  expectSystemRestored();
  EXPECT_FALSE(krlink::KorviaGlobal::getIsPauseCast());
  EXPECT_EQ(view.count("endActiveUI"), 1);

  // Pause while not sharing only clears the pause state.
  controller->cast_pauseCastOperator();
  EXPECT_FALSE(krlink::KorviaGlobal::getIsPauseCast());
}

// On a sound server the virtual audio device is this program's own: sharing makes it and
// switches the output to it, stopping switches back and removes it.
TEST_F(SharingEndToEndTest, OnASoundServerSharingMakesTheVirtualDeviceAndStopRemovesIt) {
  testsupport::PrivatePulseServer server({"Speakers", "Headset"});
  KORVIA_REQUIRE_PULSE(server);
  auto pulse = std::make_shared<sys::PulseAudioOutputBackend>();
  ASSERT_TRUE(pulse->setDefaultOutputDevice(2));  // Headset
  sys::setAudioOutputBackend(pulse);
  auto& rx = receiver(kReceiver);
  provider->content.displays[0].frame = {0, 0, 320, 240};
  makeController();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    controller->castActionPack();
    ASSERT_TRUE(casting(rx, size_t(round + 1)));
    EXPECT_TRUE(controller->systemChanges().virtualDeviceMade);
    EXPECT_EQ(pulse->defaultSinkName(), "VozeZuvur");
    EXPECT_EQ(sys::virtual_output_device_monitor("VozeZuvur"), "VozeZuvur.monitor");
    controller->cast_stopCastOperator();
    ASSERT_TRUE(waitFor([&] { return rx.count("TEARDOWN") == size_t(round + 1); }));
    soundSettled();
    EXPECT_FALSE(controller->systemChanges().any());
    EXPECT_FALSE(sys::audio_device_exists("VozeZuvur"));
    EXPECT_EQ(pulse->defaultSinkName(), "Headset");
  }
  controller.reset();
  sys::setAudioOutputBackend(nullptr);
}

// The sound server stopped (SIGSTOP) as the share starts, and the share stopped, or stopped and
// started again, while its sound set-up still waits for the server: the cast reaches the receiver
// meanwhile, and once the server answers, what the first set-up did is undone (no device left,
// the user's output back) before the next share's set-up, which is the only one left (one device,
// the output on it, its cast recording it).
TEST_F(SharingEndToEndTest, AStopWhileTheSoundSetUpWaitsForItsServerStillPutsEverythingBack) {
  testsupport::PrivatePulseServer server({"Speakers", "Headset"});
  KORVIA_REQUIRE_PULSE(server);
  sys::PulseAudioOutputBackend look;
  ASSERT_TRUE(look.setDefaultOutputDevice(2));  // Headset
  // No limit of the program's own: a request waits for the stopped server as long as the
  // client library lets it (its own 30 s), well past the steps below.
  sys::setAudioOutputBackend(
      std::make_shared<sys::PulseAudioOutputBackend>(std::chrono::minutes(5)));
  auto& rx = receiver(kReceiver);
  provider->content.displays[0].frame = {0, 0, 320, 240};
  makeController();
  auto devices = [&] {
    int n = 0;
    for (const auto& d : look.devices().value_or(std::vector<sys::AudioDevice>{}))
      n += d.name == "VozeZuvur";
    return n;
  };
  size_t shares = 0;
  for (bool shareAgain : {false, true}) {
    SCOPED_TRACE(shareAgain ? "stopped and shared again" : "stopped");
    {
      testsupport::HeldPulseServer held(server);
      controller->castActionPack();
      ASSERT_TRUE(casting(rx, ++shares, false));
      EXPECT_TRUE(controller->soundWaits());
      controller->cast_stopCastOperator();
      ASSERT_TRUE(waitFor([&] { return rx.count("TEARDOWN") == shares; }));
      EXPECT_FALSE(controller->soundWaits());
      if (shareAgain) {
        controller->castActionPack();
        ASSERT_TRUE(casting(rx, ++shares, false));
      }
      EXPECT_TRUE(held.stopped()) << "sharing waited for the stopped sound server";
    }
    soundSettled();
    EXPECT_EQ(devices(), shareAgain ? 1 : 0);
    EXPECT_EQ(look.defaultSinkName(), shareAgain ? "VozeZuvur" : "Headset");
    EXPECT_EQ(controller->soundWaits(), false);
    if (!shareAgain) continue;
    EXPECT_EQ(controller->shareSound(), session::ShareSoundState::Ready);
    EXPECT_TRUE(audioStream && audioStream->recordsVirtualDevice());
    controller->cast_stopCastOperator();
    ASSERT_TRUE(waitFor([&] { return rx.count("TEARDOWN") == shares; }));
    soundSettled();
    EXPECT_EQ(devices(), 0);
    EXPECT_EQ(look.defaultSinkName(), "Headset");
  }
  controller.reset();
  sys::setAudioOutputBackend(nullptr);
}

TEST_F(SharingEndToEndTest, RecastingFiveTimesLeavesNoThreadOrSocketBehind) {
  provider->content.displays[0].frame = {0, 0, 320, 240};
  makeController();
  int fds = 0, threads = 0;
  // Each round shares to a receiver of its own, which is shut down after the stop: what is left
  // open afterwards belongs to this process's sending side.
  for (int round = 1; round <= 6; ++round) {
    std::string address = "127.0.20." + std::to_string(10 + round);
    current = device(address);
    krlink::DataManage::sharedDataManage().setCurConnectDevice(current);
    auto& rx = receiver(address);
    controller->castActionPack();
    ASSERT_TRUE(casting(rx, 1)) << round;
    push(uint8_t(20 * round));
    ASSERT_TRUE(rx.video().waitFor([&] { return rx.video().pictureCount() == 1; }));
    controller->cast_stopCastOperator();
    ASSERT_TRUE(waitFor([&] {
      return rx.count("TEARDOWN") == 1 && rx.video().connectionsClosed() == 1 &&
             rx.controlClosed() == 1;
    }));
    expectSystemRestored();
    rx.stop();
    // The test's own doubles keep what they made; let go of it so only the app's side counts.
    {
      std::lock_guard guard(provider->mutex);
      provider->streams.clear();
    }
    remotes.links.clear();
    stream.reset();
    audioStream.reset();
    // Work the stopped pipeline left on its queues for later (at most a few seconds) runs out.
    time.advanceSeconds(3);
    foundation::DispatchQueue::main().drain();
    if (round == 1) {
      fds = openDescriptors();
      threads = threadCount();
      continue;
    }
    // Worker threads wind down on their own; wait for the count to come back.
    EXPECT_TRUE(waitFor([&] { return openDescriptors() <= fds && threadCount() <= threads; }))
        << "round " << round << ": fds " << openDescriptors() << " vs " << fds << ", threads "
        << threadCount() << " vs " << threads << "\n"
        << fdNames();
  }
  EXPECT_EQ(castsMade, 6);
}

// The source picker's switch and the full-screen request while sharing, each row checked on
// the screen (what sharing reports and the process-wide source), on the wire (what the receiver
// got on its cast session and its JSON channel) and in the pipeline (what the capture shows and
// what the receiver decodes). A switch keeps the receiver's session, the sound and the old
// capture until the new source's capture runs.
TEST_F(SharingEndToEndTest, SwitchingToAWindowAndBackAndFullScreenOnAndOff) {
  auto& rx = receiver(kReceiver);
  provider->content.displays[0].frame = {0, 0, 320, 240};
  capture::WindowInfo window;
  window.id = 77;
  window.title = "Slides";
  window.appId = "slides";
  window.appName = "slides";
  window.pid = 4242;
  window.frame = {10, 10, 400, 300};
  window.onScreen = true;
  window.windowType = "normal";
  provider->content.windows.push_back(window);

  fakerx::FakeJsonChannel json("127.0.20.4", 0);
  ASSERT_TRUE(json.start());
  krlink::ConnectManage::sharedConnectManage().reset();
  krlink::ConnectManage::sharedConnectManage().CreateSocket("127.0.20.4", json.port());
  ASSERT_TRUE(waitFor([&] { return json.connectedClients() == 1; }));
  // Full screen is free; the receiver reports the picture as shown, not full screen.
  current->sendfileModel = 1;
  json.setHeartbeatState(Json{{"castMode", 1}, {"castState", 1}});
  krlink::ConnectManage::sharedConnectManage().startChectACK();
  ASSERT_TRUE(waitFor([&] { return current->castStatus == 1; }));

  makeController();
  bool activeUI = false;
  session::ShareSourcePicker::Hooks hooks;
  hooks.isMirroring = [&] { return controller->isMirroring(); };
  hooks.isCastActiveUIVisible = [&] { return activeUI; };
  hooks.hasCastViewController = [] { return false; };
  hooks.switchSource = [&](int64_t type, uint32_t id) { controller->switchSource(type, id); };
  hooks.stopCast = [&] { controller->cast_stopCastOperator(); };
  hooks.startCastPack = [&] {
    if (controller->screenRecordingJudgePack()) controller->startCastOperator();
  };
  session::ShareSourcePicker picker([] { return nullptr; }, hooks);
  view.switchEnded = [&](session::SourceSwitch outcome) { picker.sourceSwitchEnded(outcome); };

  controller->castActionPack();
  ASSERT_TRUE(casting(rx, 1));
  activeUI = true;

  enum class Action { ToWindow, ToDisplay, FullScreen };
  struct Row {
    const char* name;
    Action action;
    // Screen.
    int64_t sourceType;
    uint32_t windowId;
    int32_t castStatus;  // after the receiver's next heartbeat reply
    // Wire.
    size_t teardowns;
    size_t videoConnections;
    std::optional<Json> jsonSent;
    // Pipeline.
    size_t captures;
    capture::ContentFilter::Kind kind;
    int width, height;
  };
  using Kind = capture::ContentFilter::Kind;
  const Row rows[] = {
      {"to the window", Action::ToWindow, 2, 77, 1, 0, 1, std::nullopt, 2, Kind::Window, 400, 300},
      {"back to the display", Action::ToDisplay, 0, 0, 1, 0, 1, std::nullopt, 3, Kind::Display, 320,
       240},
      {"full screen on", Action::FullScreen, 0, 0, 2, 0, 1, Json{{"requestCast", 8}}, 3,
       Kind::Display, 320, 240},
      {"full screen off", Action::FullScreen, 0, 0, 1, 0, 1, Json{{"exitFullscreen", "N"}}, 3,
       Kind::Display, 320, 240},
  };
  // What the receiver got on its JSON channel apart from the heartbeats.
  auto requests = [&] {
    std::vector<Json> out;
    for (const auto& m : json.received())
      if (!m.contains("heartbeat") && !m.contains("reportClientInfo")) out.push_back(m);
    return out;
  };
  uint8_t luma = 40;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    size_t jsonBefore = requests().size();
    switch (row.action) {
      case Action::ToWindow:
      case Action::ToDisplay:
        picker.connectSucceed_selectShareSourceTab(row.action == Action::ToWindow
                                                       ? session::ShareSourcePicker::Window
                                                       : session::ShareSourcePicker::Display);
        if (row.action == Action::ToWindow) picker.selectWindow(window.id);
        {
          const int64_t sourceBefore = krlink::KorviaGlobal::getCastSourceType();
          picker.connectSucceed_shareSourceStartTapped();
          // The new source's capture is made and runs beside the old one, which goes on: the
          // share, its sound and the source it records stay as they were.
          ASSERT_TRUE(waitFor([&] {
            return provider->streamCount() == row.captures && provider->last()->running;
          }));
          EXPECT_TRUE(controller->isSwitchingSource());
          EXPECT_TRUE(picker.isAnimating());
          EXPECT_TRUE(controller->isCast());
          EXPECT_EQ(krlink::KorviaGlobal::getCastSourceType(), sourceBefore);
          soundSettled();
          EXPECT_EQ(sys::get_output_device_id(), virtualDevice);
          // Its first picture: it runs, and takes the old one's place.
          push(uint8_t(luma - 20));
          ASSERT_TRUE(waitFor([&] { return !controller->isSwitchingSource(); }));
          EXPECT_FALSE(picker.isAnimating());
          EXPECT_FALSE(provider->streams[row.captures - 2]->running) << "the old capture runs on";
          break;
        }
      case Action::FullScreen: {
        controller->cast_fullScreenOperator();
        ASSERT_TRUE(waitFor([&] { return requests().size() > jsonBefore; }));
        // The receiver does as asked and reports it with its next heartbeat reply.
        json.setHeartbeatState(Json{{"castMode", 1}, {"castState", row.castStatus}});
        time.advanceSeconds(1);
        ASSERT_TRUE(waitFor([&] { return current->castStatus == row.castStatus; }));
        break;
      }
    }
    // Screen.
    EXPECT_TRUE(controller->isCast());
    EXPECT_TRUE(controller->isMirroring());
    EXPECT_EQ(sys::get_output_device_id(), virtualDevice);
    EXPECT_EQ(krlink::KorviaGlobal::getCastSourceType(), row.sourceType);
    EXPECT_EQ(krlink::KorviaGlobal::getCastWindowID(), row.windowId);
    EXPECT_EQ(current->castStatus, row.castStatus);
    // Wire.
    EXPECT_EQ(rx.count("TEARDOWN"), row.teardowns);
    EXPECT_EQ(rx.video().connectionsAccepted(), int(row.videoConnections));
    auto all = requests();
    std::vector<Json> fresh(all.begin() + long(jsonBefore), all.end());
    if (row.jsonSent) {
      EXPECT_EQ(fresh, std::vector<Json>{*row.jsonSent});
    } else {
      EXPECT_TRUE(fresh.empty());
    }
    // Pipeline: one capture per share, of the chosen source, decoded at its size.
    EXPECT_EQ(provider->streamCount(), row.captures);
    EXPECT_EQ(provider->last()->filter.kind, row.kind);
    if (row.kind == Kind::Window) {
      EXPECT_EQ(provider->last()->filter.window.id, window.id);
    }
    // The pushed picture, decoded at the source's size. It is looked for by its brightness among
    // the new pictures: a capture that has sent little 2 s after its start also gets a key frame
    // of its last picture (the stream's recovery for a still screen), which can come first.
    size_t pictures = rx.video().pictureCount();
    push(luma);
    std::optional<fakevideo::DecodedPicture> picture;
    bool decoded = rx.video().waitFor([&] {
      auto all = rx.video().pictures();
      for (size_t i = pictures; i < all.size(); ++i) {
        if (std::abs(int(all[i].luma[0]) - int(luma)) <= 4) picture = all[i];
      }
      return picture.has_value();
    });
    ASSERT_TRUE(decoded) << "no picture of luma " << int(luma) << " among "
                         << rx.video().pictureCount() - pictures << " new";
    EXPECT_EQ(picture->width, row.width);
    EXPECT_EQ(picture->height, row.height);
    EXPECT_EQ(rx.video().decodeErrors(), 0);
    // The stream has heard its writes end. Its stall rule runs on the scheduler's clock: a write
    // still unreported when the next row moves the clock on would look a second old, and the
    // next picture would be held back as if the network were stuck.
    ASSERT_TRUE(waitFor([&] {
      auto backlog = stream->fanOut().backPressure();
      return backlog.queuedWrites == 0 && backlog.outstandingBytes == 0;
    }));
    luma = uint8_t(luma + 50);
  }
  krlink::ConnectManage::sharedConnectManage().reset();
  json.stop();
}

TEST_F(SharingEndToEndTest, AReceiverVanishingMidCastPutsTheComputerBack) {
  auto& rx = receiver(kReceiver);
  provider->content.displays[0].frame = {0, 0, 320, 240};
  makeController();
  controller->castActionPack();
  ASSERT_TRUE(casting(rx, 1));
  ASSERT_EQ(sys::get_output_device_id(), virtualDevice);

  rx.stop();  // everything closes at once
  ASSERT_TRUE(waitFor([&] { return !controller->isCast(); }));
  expectSystemRestored();
  EXPECT_EQ(view.count("endActiveUI"), 1);
  // A new share is possible at once.
  EXPECT_FALSE(controller->isStarting());
}

// The computer's real sleep locks (fake logind and screen saver on private buses): taken when
// a share starts, kept through pause and resume, given back by the stop, the disconnect and the
// quit (the connected screen, and with it sharing, going at exit).
TEST_F(SharingEndToEndTest, TheSystemsSleepLocksFollowShareStopDisconnectAndQuit) {
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  ASSERT_TRUE(buses.startLogind());
  ASSERT_TRUE(buses.startScreenSaver());
  sys::PowerAssertions assertions;
  auto& rx = receiver(kReceiver);
  controllerWithTheSystemsSleepLocks(assertions);

  size_t shares = 0;
  auto share = [&] {
    controller->castActionPack();
    ASSERT_TRUE(casting(rx, ++shares));
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    bool held;
  };
  const Step steps[] = {
      {"share", share, true},
      {"pause", [&] { controller->cast_pauseCastOperator(); }, true},
      {"resume", [&] { controller->cast_pauseCastOperator(); }, true},
      {"stop", [&] { controller->cast_stopCastOperator(); }, false},
      {"share again", share, true},
      {"disconnect", [&] { controller->stopForDisconnect(); }, false},
      {"share once more", share, true},
      {"quit", [&] { controller.reset(); }, false},
  };
  using Logind = std::vector<std::tuple<std::string, std::string, std::string, std::string>>;
  using Saver = std::vector<std::pair<std::string, std::string>>;
  const Logind logindHeld{{"idle:sleep", "Korvia", "Korvia is casting", "block"}};
  const Saver saverHeld{{"Korvia", "Korvia is casting"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    if (HasFatalFailure()) return;
    assertions.settle();
    EXPECT_EQ(buses.logindInhibitors(), step.held ? logindHeld : Logind{});
    EXPECT_EQ(buses.screenSaverInhibitors(), step.held ? saverHeld : Saver{});
  }
}

// The process's display-sleep lock is the system's, not a record kept in process.
TEST(DisplaySleepLockTest, TheProcesssLockIsLogindsAndTheScreenSavers) {
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  ASSERT_TRUE(buses.startLogind());
  ASSERT_TRUE(buses.startScreenSaver());
  auto lock = session::DisplaySleepLock::system();
  uint32_t id = lock->take("Korvia is casting");
  EXPECT_NE(id, 0u);
  sys::PowerAssertions::shared().settle();
  EXPECT_EQ(buses.logindInhibitors().size(), 1u);
  EXPECT_EQ(buses.screenSaverInhibitors().size(), 1u);
  lock->release(id);
  sys::PowerAssertions::shared().settle();
  EXPECT_TRUE(buses.logindInhibitors().empty());
  EXPECT_TRUE(buses.screenSaverInhibitors().empty());
}

// Without either service sharing goes on: nothing is held, nothing fails.
TEST_F(SharingEndToEndTest, SharingGoesOnWithoutAnySleepLockService) {
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  sys::PowerAssertions assertions;
  auto& rx = receiver(kReceiver);
  controllerWithTheSystemsSleepLocks(assertions);
  controller->castActionPack();
  ASSERT_TRUE(casting(rx, 1));
  EXPECT_TRUE(controller->isCast());
  assertions.settle();
  EXPECT_EQ(assertions.heldCount(), 0u);
  controller->cast_stopCastOperator();
  EXPECT_FALSE(controller->isCast());
  assertions.settle();
  EXPECT_EQ(assertions.heldCount(), 0u);
}

// The system bus stops answering as a share starts. The start is made on the window's thread and
// does not wait for the bus: the share is under way while the bus is still stopped, and the
// sleep lock comes once the bus answers. The stop gives it back.
TEST_F(SharingEndToEndTest, AStoppedSystemBusHoldsNeitherTheStartNorTheShare) {
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  ASSERT_TRUE(buses.startLogind());
  sys::PowerAssertions assertions;
  auto& rx = receiver(kReceiver);
  controllerWithTheSystemsSleepLocks(assertions);
  {
    testsupport::HeldBus held(buses.system);
    controller->castActionPack();
    ASSERT_TRUE(waitFor([&] { return controller->systemChanges().castingFlag; }));
    EXPECT_TRUE(held.stopped()) << "the share's start waited for the stopped system bus";
    ASSERT_TRUE(casting(rx, 1));
  }
  assertions.settle();
  EXPECT_EQ(buses.logindInhibitors().size(), 1u);
  controller->cast_stopCastOperator();
  assertions.settle();
  EXPECT_TRUE(buses.logindInhibitors().empty());
}

// Several receivers from the connected screen: its cast-more button opens the picker, which
// lists what discovery found but the connected receiver; ticking two more while sharing and
// confirming adds them to the running share: one capture, one encode, three receivers.
TEST_F(SharingEndToEndTest, TickingTwoMoreReceiversInThePickerAddsThemToTheSameCapture) {
  auto& main = receiver(kReceiver);
  fakecast::FakeCastReceiver* more[2] = {&receiver("127.0.20.5"), &receiver("127.0.20.6")};
  provider->content.displays[0].frame = {0, 0, 320, 240};

  auto& picker = korvia::CastMoreWindowController::sharedCastMoreWindow();
  korvia::CastMoreWindowController::DeviceListCallback discovered;
  picker.setDiscovery([&](auto callback) { discovered = std::move(callback); }, {});
  auto sharing = std::make_shared<SharingController>(environment(), nullptr);
  session::SessionServices services;
  services.sharing = sharing;
  services.directCastPort = fakerx::unusedPort(kReceiver);
  auto screen = std::make_unique<session::ConnectSucceedViewController>(services);
  QWidget* view = screen->view();
  ASSERT_TRUE(discovered);
  discovered({device("127.0.20.5"), current, device("127.0.20.6")}, 0);

  ASSERT_NE(view, nullptr);
  // The screen's Share and cast-more actions (their buttons may sit under the home screen).
  screen->connectSucceed_castButtonClickAction();
  ASSERT_TRUE(casting(main, 1));

  screen->connectSucceed_castMoreBtnClickAction();
  ASSERT_TRUE(picker.isShown());
  ASSERT_EQ(picker.devsListArray().size(), 2u);  // the connected receiver is not offered
  for (int row = 0; row < 2; ++row) picker.selectButton(row)->click();
  picker.confirmBtn()->click();
  EXPECT_FALSE(picker.isShown());
  EXPECT_EQ(krlink::CastMoreListManager::getInstance().getCastMoreIpList(),
            (std::vector<std::string>{"127.0.20.5", "127.0.20.6"}));
  for (auto* rx : more) ASSERT_TRUE(casting(*rx, 1)) << rx->address();
  EXPECT_EQ(provider->streamCount(), 1u);  // still the one capture
  EXPECT_TRUE(sharing->isCast());

  // The same encoded pictures reach all three.
  for (uint8_t y : {70, 150}) push(y);
  fakecast::FakeCastReceiver* all[3] = {&main, more[0], more[1]};
  for (auto* rx : all) {
    ASSERT_TRUE(rx->video().waitFor([&] {
      auto pictures = rx->video().pictures();
      return !pictures.empty() && std::abs(int(pictures.back().luma[0]) - 150) <= 4;
    })) << rx->address();
    EXPECT_EQ(rx->video().decodeErrors(), 0) << rx->address();
  }
  auto last = [](fakecast::FakeCastReceiver& rx) { return rx.video().packets().back().payload; };
  EXPECT_EQ(last(*more[0]), last(main));
  EXPECT_EQ(last(*more[1]), last(main));

  // Stopping ends the share at every receiver.
  screen->connectSucceed_castButtonClickAction();
  for (auto* rx : all) {
    ASSERT_TRUE(waitFor([&] { return rx->count("TEARDOWN") == 1; })) << rx->address();
  }
  screen.reset();
  sharing.reset();
  picker.setDiscovery({}, {});
  korvia::CastMoreWindowController::resetShared();
}

// Status reports decide the state: -1 and -7 end the share and put the computer back even when
// the cast no longer counts as busy; -6/-8 restart up to five times; other receivers are ignored.
class SharingStatusTest : public SharingFixture {
 protected:
  void SetUp() override {
    SharingFixture::SetUp();
    session::SharingEnvironment e;
    e.sleepLock = lock;
    e.makeCastManager = [this](const krlink::DevicePtr&) {
      ++castsMade;
      return std::shared_ptr<cast::CastManager>();
    };
    controller = std::make_unique<SharingController>(e, &view);
  }
};

// A session whose screen cannot be shared (Wayland without the desktop portal) says so at
// every entry point instead of starting a cast that would show only black.
TEST_F(SharingStatusTest, AnUnshareableSessionWarnsInsteadOfSharing) {
  session::SharingEnvironment e;
  e.sleepLock = lock;
  e.makeCastManager = [this](const krlink::DevicePtr&) {
    ++castsMade;
    return std::shared_ptr<cast::CastManager>();
  };
  e.captureUnavailableMessage = [] { return std::string("Wayland_NoScreenCastPortal"); };
  controller = std::make_unique<SharingController>(e, &view);
  krlink::KorviaGlobal::setIsSupportMasterCon(false);
  controller->castActionPack();
  controller->shareScreenTapped();
  EXPECT_FALSE(controller->screenRecordingGranted());
  EXPECT_EQ(view.warnings, (std::vector<std::string>(3, "captureUnavailable")));
  EXPECT_EQ(view.lastWarnText, "Wayland_NoScreenCastPortal");
  EXPECT_FALSE(controller->isCast());
  EXPECT_EQ(view.count("sourcePicker"), 0);
  EXPECT_EQ(castsMade, 0);
}

TEST_F(SharingStatusTest, StatusCodesAndTheRecastCounter) {
  struct Row {
    int64_t code;
    bool stillSharing;
  };
  for (Row row : {Row{-1, false}, Row{-7, false}, Row{2, true}, Row{-2, true}, Row{-5, true}}) {
    controller->startSharing();
    ASSERT_TRUE(controller->isCast());
    soundSettled();
    ASSERT_EQ(sys::get_output_device_id(), virtualDevice);
    controller->monitorCallBack(device("127.0.20.9"), row.code);  // another receiver: logged only
    EXPECT_TRUE(controller->isCast());
    controller->monitorCallBack(current, row.code);
    EXPECT_EQ(controller->isCast(), row.stillSharing) << row.code;
    if (!row.stillSharing) expectSystemRestored();
    controller->cast_stopCastOperator();
    expectSystemRestored();
  }

  // Drops: attempts 1..5 shown; a control connection alone is no way back (a receiver that
  // takes connections and answers nothing), the first picture of a re-cast is; a sixth drop in
  // a row cancels and says the share ended.
  castsMade = 0;
  controller->startSharing();
  for (int64_t code : {-6, -8, -6}) controller->monitorCallBack(current, code);
  EXPECT_EQ(controller->recastCounter(), 3);
  controller->monitorCallBack(current, 0);
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(controller->recastCounter(), 3);
  EXPECT_TRUE(controller->isRecasting());
  controller->captureProgress(cast::CaptureProgress::FirstPicture, {});
  EXPECT_EQ(controller->recastCounter(), 0);
  EXPECT_EQ(controller->sharePhase(), session::SharePhase::Live);
  view.calls.clear();
  for (int64_t code : {-8, -6, -8, -6, -8}) controller->monitorCallBack(current, code);
  std::vector<std::string> shown;
  for (auto& c : view.calls)
    if (c.rfind("reconnecting", 0) == 0) shown.push_back(c);
  EXPECT_EQ(shown, (std::vector<std::string>{"reconnecting 1", "reconnecting 2", "reconnecting 3",
                                             "reconnecting 4", "reconnecting 5"}));
  EXPECT_TRUE(controller->isCast());
  EXPECT_EQ(lock->held, 1);  // one lock per share, through every restart
  view.warnings.clear();
  controller->monitorCallBack(current, -6);
  EXPECT_EQ(view.count("closeReconnecting"), 1);
  EXPECT_EQ(view.count("endActiveUI"), 1);
  EXPECT_EQ(view.warnings, (std::vector<std::string>{"cast_endedNotAnswering"}));
  EXPECT_EQ(view.lastWarnText, "Cast_EndedNotAnswering");
  expectSystemRestored();
  EXPECT_EQ(castsMade, 1 + 3 + 5);
  // After giving up, a new Share press starts again.
  controller->castActionPack();
  EXPECT_TRUE(controller->isCast());
}

// A Share press whose cast ends before its picture went out says why, instead of just going
// back to the home page; a share that ran ends quietly.
TEST_F(SharingStatusTest, AStartThatFailsSaysWhy) {
  struct Row {
    const char* name;
    std::vector<int64_t> codes;
    std::vector<std::string> warned;
  };
  const std::vector<Row> rows = {
      {"cast port refuses", {-1}, {"Cast_StartRefused"}},
      {"ends at once", {0, -7}, {"Cast_StartEnded"}},
      {"closed at once", {0, -1}, {"Cast_StartEnded"}},
      {"ended after the picture", {0, 2, -7}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    view.warningTexts.clear();
    controller->startSharing();
    for (int64_t code : row.codes) controller->monitorCallBack(current, code);
    foundation::DispatchQueue::main().drain();
    EXPECT_FALSE(controller->isCast());
    EXPECT_EQ(view.warningTexts, row.warned);
    if (!row.warned.empty() && !view.warnings.empty()) {
      EXPECT_EQ(view.warnings.back(), "cast_startFailed");
    }
  }
}

// A share that ends while it is being tried again takes its reconnecting window with it at
// once, whatever ended it.
TEST_F(SharingStatusTest, AShareEndingWhileReconnectingClosesTheWindowAtOnce) {
  std::vector<std::pair<const char*, std::function<void()>>> ends = {
      {"receiver gone", [&] { controller->monitorCallBack(current, -7); }},
      {"cast failed", [&] { controller->monitorCallBack(current, -1); }},
      {"user's stop", [&] { controller->cast_stopCastOperator(); }},
  };
  for (auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    controller->startSharing();
    controller->monitorCallBack(current, -6);
    ASSERT_EQ(controller->recastCounter(), 1);
    view.calls.clear();
    end();
    EXPECT_EQ(view.count("closeReconnecting"), 1);
    EXPECT_EQ(controller->recastCounter(), 0);
    controller->cast_stopCastOperator();
  }
}

TEST_F(SharingStatusTest, TheExtendedDisplayStartsOnlyOnceItExists) {
  std::vector<cast::KRVirtualDisplayManager::Completion> pending;
  session::SharingEnvironment e;
  e.sleepLock = lock;
  e.makeCastManager = [this](const krlink::DevicePtr&) {
    ++castsMade;
    return std::shared_ptr<cast::CastManager>();
  };
  e.createVirtualDisplay = [&](bool applyModes, double timeout, auto done) {
    EXPECT_TRUE(applyModes);
    EXPECT_EQ(timeout, 5.0);
    pending.push_back(std::move(done));
  };
  controller = std::make_unique<SharingController>(e, &view);
  krlink::KorviaGlobal::setCastSourceType(1);
  controller->castActionPack();
  controller->castActionPack();  // a second press while the display is being made does nothing
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(controller->isStarting());
  auto connection = krlink::DataManage::sharedDataManage().currentConnection();
  EXPECT_EQ(connection->sharingState(), krlink::SharingState::Starting);
  pending[0](false, foundation::Error{"KRVirtualDisplayError", 1, "timed out"});
  EXPECT_FALSE(controller->isStarting());
  EXPECT_EQ(connection->sharingState(), krlink::SharingState::Idle);
  EXPECT_EQ(castsMade, 0);
  controller->castActionPack();
  ASSERT_EQ(pending.size(), 2u);
  pending[1](true, std::nullopt);
  EXPECT_EQ(castsMade, 1);
  EXPECT_TRUE(controller->isCast());
  EXPECT_EQ(connection->sharingState(), krlink::SharingState::Sharing);
}

// A screen's sharing reads and writes the connection it was handed, whichever connection is
// current: its source (here the extended display, set on its connection only), its sharing
// state and the re-cast flag.
TEST_F(SharingStatusTest, AScreenSharesOnItsOwnConnectionWhicheverIsCurrent) {
  auto own = krlink::ReceiverConnection::make(current);
  own->setCastSourceType(1);
  auto other = krlink::DataManage::sharedDataManage().currentConnection();
  ASSERT_NE(other, own);
  std::vector<cast::KRVirtualDisplayManager::Completion> pending;
  std::vector<krlink::DevicePtr> sharedTo;
  session::SharingEnvironment e;
  e.sleepLock = lock;
  e.connection = [own] { return own; };
  e.makeCastManager = [&](const krlink::DevicePtr& d) {
    sharedTo.push_back(d);
    return std::shared_ptr<cast::CastManager>();
  };
  e.createVirtualDisplay = [&](bool, double, auto done) { pending.push_back(std::move(done)); };
  controller = std::make_unique<SharingController>(e, &view);

  controller->castActionPack();
  ASSERT_EQ(pending.size(), 1u) << "the extended display of the screen's own connection";
  EXPECT_EQ(own->sharingState(), krlink::SharingState::Starting);
  pending[0](true, std::nullopt);
  EXPECT_EQ(sharedTo, std::vector<krlink::DevicePtr>{current});
  EXPECT_EQ(own->sharingState(), krlink::SharingState::Sharing);
  EXPECT_EQ(other->sharingState(), krlink::SharingState::Idle);
  controller->monitorCallBack(current, -6);
  EXPECT_TRUE(own->isRecasting());
  EXPECT_FALSE(other->isRecasting());
  controller->cast_stopCastOperator();
  EXPECT_FALSE(own->isRecasting());
  EXPECT_EQ(own->sharingState(), krlink::SharingState::Idle);
}

// ---- Moderator rules, against the fake JSON channel ----

class ModeratorRulesTest : public SharingStatusTest {
 protected:
  void SetUp() override {
    SharingStatusTest::SetUp();
    krlink::ConnectManage::sharedConnectManage().reset();
    json = std::make_unique<fakerx::FakeJsonChannel>("127.0.20.3", 0);
    ASSERT_TRUE(json->start());
    krlink::KorviaGlobal::setIsSupportMasterCon(true);
    krlink::ConnectManage::sharedConnectManage().CreateSocket("127.0.20.3", json->port());
    ASSERT_TRUE(waitFor([&] { return json->connectedClients() == 1; }));
    controller->setOverlay(&overlay);
    answerSeen = foundation::NotificationCenter::defaultCenter().addObserver(
        "replyCastRequest", [this](const auto&) { ++answers; });
  }
  void TearDown() override {
    krlink::ConnectManage::sharedConnectManage().reset();
    json->stop();
    SharingStatusTest::TearDown();
  }
  // Every message written so far, once arrived: a marker the app writes after them comes last.
  std::vector<Json> sent(size_t atLeast) {
    waitFor([&] { return requests().size() >= atLeast; });
    EXPECT_TRUE(jsonChannelRoundTrip(*json));
    return requests();
  }
  std::vector<Json> requests() const {
    std::vector<Json> out;
    for (auto& m : json->received())
      if (!m.contains("heartbeat") && !m.contains("reportClientInfo") && !m.contains("testMarker"))
        out.push_back(m);
    return out;
  }
  // Back to idle between rows: the stop (leaving the waiting room when in it) and a withdrawal of
  // any request, each with its message, all arrived before the next row counts.
  void backToIdle() {
    size_t expect = requests().size() + 1 + (current->waitStaus == 1 ? 1 : 0);
    controller->cast_stopCastOperator();
    overlay.connectSucceed_endMirrorPermissionFlow();
    controller->iniativeCancelRequestCast();
    sent(expect);
  }
  // A row of the Share decision tables: the receiver's share model and what the entry point
  // does under it (the requests on the wire, the warnings, its own outcome, the overlay).
  struct ShareRow {
    int32_t model;
    std::vector<Json> wire;
    std::vector<std::string> warnings;
    bool outcome;  // the press shares; the card opens the source picker
    MirrorPermissionOverlay::State overlay;
  };
  // Runs each row from idle through one entry point; `checkOutcome` checks what is its own.
  void runShareRows(const std::vector<ShareRow>& rows, const std::function<void()>& enter,
                    const std::function<void(const ShareRow&)>& checkOutcome) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.model);
      current->sendfileModel = row.model;
      backToIdle();
      size_t before = requests().size();
      view.warnings.clear();
      view.calls.clear();
      enter();
      auto wire = sent(before + row.wire.size());
      EXPECT_EQ(std::vector<Json>(wire.begin() + long(before), wire.end()), row.wire);
      EXPECT_EQ(view.warnings, row.warnings);
      EXPECT_EQ(overlay.state(), row.overlay);
      checkOutcome(row);
    }
  }

  // The receiver answers; its notification and the work it queued have run when this returns.
  void answer(int64_t value) {
    int seen = answers;
    json->push(Json{{"replyCastRequest", value}});
    ASSERT_TRUE(waitFor([&] { return answers == seen + 1; }));
    foundation::DispatchQueue::main().drain();
  }

  std::unique_ptr<fakerx::FakeJsonChannel> json;
  MirrorPermissionOverlay overlay;
  foundation::Observation answerSeen;
  int answers = 0;
};

TEST_F(ModeratorRulesTest, TheShareModelDecidesThePress) {
  const std::vector<ShareRow> rows = {
      {0, {}, {"cast_forbid"}, false, MirrorPermissionOverlay::Idle},
      {1, {}, {}, true, MirrorPermissionOverlay::Idle},
      {2, {Json{{"requestCast", 7}}}, {}, false, MirrorPermissionOverlay::CastWaiting},
      {3, {}, {}, false, MirrorPermissionOverlay::Idle},
      {4, {Json{{"requestCast", 7}}}, {}, false, MirrorPermissionOverlay::Idle},
      {5, {}, {}, false, MirrorPermissionOverlay::Idle},
  };
  runShareRows(
      rows, [&] { controller->castActionPack(); },
      [&](const ShareRow& row) {
        EXPECT_EQ(controller->isCast(), row.outcome);
        EXPECT_EQ(current->waitStaus, row.model == 4 ? 1 : 0);
      });
  // The waiting room: entering twice asks twice; pause is refused there; stopping leaves it.
  current->sendfileModel = 4;
  backToIdle();
  size_t before = requests().size();
  controller->castActionPack();
  controller->castActionPack();
  EXPECT_EQ(sent(before + 2).size(), before + 2);
  view.warnings.clear();
  controller->cast_pauseCastOperator();
  EXPECT_EQ(view.warnings, (std::vector<std::string>{"pauseCast_waitingRoom_forbid"}));
  controller->cast_stopCastOperator();
  EXPECT_EQ(current->waitStaus, 0);
  EXPECT_EQ(sent(before + 3).back(), (Json{{"exitWait", "N"}}));
}

// The home screen's Share card decides like the press, but opens the source picker where the
// press would start; a receiver showing another device only is refused with a toast.
TEST_F(ModeratorRulesTest, TheShareCardOpensThePickerWhereThePressWouldStart) {
  const std::vector<ShareRow> rows = {
      {0, {}, {"cast_forbid"}, false, MirrorPermissionOverlay::Idle},
      {1, {}, {}, true, MirrorPermissionOverlay::Idle},
      {2, {Json{{"requestCast", 7}}}, {}, false, MirrorPermissionOverlay::CastWaiting},
      {3, {}, {}, false, MirrorPermissionOverlay::Idle},
      {4, {Json{{"requestCast", 7}}}, {}, false, MirrorPermissionOverlay::Idle},
  };
  runShareRows(
      rows, [&] { controller->shareScreenTapped(); },
      [&](const ShareRow& row) {
        EXPECT_EQ(view.count("sourcePicker"), row.outcome ? 1 : 0);
        EXPECT_FALSE(controller->isCast()) << "the card never starts by itself";
      });
  current->sendfileModel = 1;
  backToIdle();
  view.calls.clear();
  current->exclusiveType = 2;
  current->mDevicename = "Hall";
  controller->shareScreenTapped();
  EXPECT_EQ(view.calls, (std::vector<std::string>{"toast Cast_ExclusiveModeWarningFormat Hall"}));
  current->exclusiveType = 0;
  krlink::KorviaGlobal::setIsSupportMasterCon(false);
  controller->shareScreenTapped();
  EXPECT_EQ(view.count("sourcePicker"), 1) << "without a moderator the picker opens";
}

TEST_F(ModeratorRulesTest, AnswersToTheShareRequest) {
  current->sendfileModel = 2;
  struct Row {
    const char* name;
    std::function<void()> after;
    MirrorPermissionOverlay::State overlay;
    bool timedOut;
    int pickers;
  };
  std::vector<Row> rows = {
      {"grant", [&] { answer(1); }, MirrorPermissionOverlay::Idle, false, 1},
      {"refuse", [&] { answer(0); }, MirrorPermissionOverlay::CastDenied, false, 0},
      {"receiver time-out", [&] { answer(2); }, MirrorPermissionOverlay::CastDenied, true, 0},
      {"our 11 s time-out", [&] { time.advanceSeconds(11); }, MirrorPermissionOverlay::CastDenied,
       true, 0},
      // A grant after our time-out or after a cancel changes nothing.
      {"late grant",
       [&] {
         time.advanceSeconds(11);
         answer(1);
       },
       MirrorPermissionOverlay::CastDenied, true, 0},
      {"grant after cancel",
       [&] {
         overlay.connectSucceed_mirrorCancelTapped();
         answer(1);
       },
       MirrorPermissionOverlay::Idle, false, 0},
      {"nothing for 10.9 s", [&] { time.advanceSeconds(10.9); },
       MirrorPermissionOverlay::CastWaiting, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    backToIdle();
    view.calls.clear();
    size_t before = requests().size();
    controller->castActionPack();
    ASSERT_EQ(sent(before + 1).back(), (Json{{"requestCast", 7}}));
    EXPECT_TRUE(controller->interactionTimerRunning());
    row.after();
    EXPECT_EQ(overlay.state(), row.overlay);
    if (row.overlay == MirrorPermissionOverlay::CastDenied) {
      EXPECT_EQ(overlay.timedOut(), row.timedOut);
    }
    EXPECT_EQ(view.count("sourcePicker"), row.pickers);
    EXPECT_FALSE(controller->isCast());
  }
  // The cancel told the receiver.
  bool cancelled = false;
  for (auto& m : requests()) cancelled |= m == Json{{"cancelCastRequest", "N"}};
  EXPECT_TRUE(cancelled);
}

TEST_F(ModeratorRulesTest, FullScreenFollowsTheModelAndTheCastStatus) {
  struct Row {
    int32_t model;
    int32_t status;
    std::vector<Json> wire;
    std::vector<std::string> warnings;
  };
  std::vector<Row> rows = {
      {0, 1, {}, {"fullScreen_forbid"}},
      {0, 0, {}, {"fullScreen_forbid"}},
      {1, 1, {Json{{"requestCast", 8}}}, {}},
      {4, 2, {Json{{"exitFullscreen", "N"}}}, {}},
      {1, 0, {}, {}},
      {2, 1, {Json{{"requestCast", 8}}}, {"cast_initiativeFullScreen"}},
      {2, 2, {Json{{"exitFullscreen", "N"}}}, {}},
      {3, 1, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.model) + "/" + std::to_string(row.status));
    current->sendfileModel = row.model;
    current->castStatus = row.status;
    view.warnings.clear();
    backToIdle();
    size_t before = requests().size();
    controller->cast_fullScreenOperator();
    auto wire = sent(before + row.wire.size());
    EXPECT_EQ(std::vector<Json>(wire.begin() + long(before), wire.end()), row.wire);
    EXPECT_EQ(view.warnings, row.warnings);
  }
  // On request: the 11 s time-out replaces the request warning; a grant closes it instead.
  current->sendfileModel = 2;
  current->castStatus = 1;
  view.warnings.clear();
  controller->cast_fullScreenOperator();
  time.advanceSeconds(11);
  EXPECT_EQ(view.warnings, (std::vector<std::string>{"cast_initiativeFullScreen", "cast_timeout"}));
  controller->cast_fullScreenOperator();
  answer(1);
  EXPECT_EQ(view.visibleWarn, "");
}

TEST_F(ModeratorRulesTest, ThePreviewRequestAndItsAnswers) {
  struct Row {
    const char* name;
    std::function<void()> after;
    MirrorPermissionOverlay::State overlay;
    bool timedOut;
    int previews;
  };
  std::vector<Row> rows = {
      {"grant", [&] { answer(1); }, MirrorPermissionOverlay::Idle, false, 1},
      // A request the user withdrew leaves nothing behind: the next one still times out.
      {"withdrawn", [&] { overlay.connectSucceed_mirrorCancelTapped(); },
       MirrorPermissionOverlay::Idle, false, 0},
      {"our 11 s time-out after a withdrawn one", [&] { time.advanceSeconds(11); },
       MirrorPermissionOverlay::MirrorDenied, true, 0},
      {"refuse", [&] { answer(0); }, MirrorPermissionOverlay::MirrorDenied, false, 0},
      {"receiver time-out", [&] { answer(2); }, MirrorPermissionOverlay::MirrorDenied, true, 0},
      {"our 11 s time-out", [&] { time.advanceSeconds(11); }, MirrorPermissionOverlay::MirrorDenied,
       true, 0},
      {"late grant",
       [&] {
         time.advanceSeconds(11);
         answer(1);
       },
       MirrorPermissionOverlay::MirrorDenied, true, 0},
      {"grant after cancel",
       [&] {
         overlay.connectSucceed_mirrorCancelTapped();
         answer(1);
       },
       MirrorPermissionOverlay::Idle, false, 0},
      // Our time-out leaves a preview that opened in its own window alone.
      {"our time-out with the portrait window open",
       [&] {
         view.portrait = true;
         time.advanceSeconds(11);
         view.portrait = false;
       },
       MirrorPermissionOverlay::MirrorWaiting, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    backToIdle();
    view.calls.clear();
    size_t before = requests().size();
    controller->requestPreview();
    controller->requestPreview();  // a second press while waiting asks nothing more
    ASSERT_EQ(sent(before + 1).back(), (Json{{"requestCast", 9}}));
    EXPECT_EQ(requests().size(), before + 1);
    EXPECT_EQ(overlay.state(), MirrorPermissionOverlay::MirrorWaiting);
    row.after();
    EXPECT_EQ(overlay.state(), row.overlay);
    if (row.overlay == MirrorPermissionOverlay::MirrorDenied) {
      EXPECT_EQ(overlay.timedOut(), row.timedOut);
    }
    EXPECT_EQ(view.count("preview"), row.previews);
  }
}

TEST_F(ModeratorRulesTest, TheFileShareModelAndTheAnswers) {
  struct Model {
    int32_t model;
    bool safety;
    std::vector<Json> wire;
    std::vector<std::string> warnings;
    int choosers;
  };
  const Model models[] = {
      {0, false, {}, {"fileShare_forbid"}, 0},
      {1, false, {}, {}, 1},
      {2, true, {}, {}, 1},
      {2, false, {Json{{"requestCast", 7}}}, {"fileShare_initiativeRequest"}, 0},
      {3, false, {}, {}, 0},
      {4, false, {}, {}, 0},
      {5, false, {}, {}, 0},
  };
  for (const auto& m : models) {
    SCOPED_TRACE(std::to_string(m.model) + (m.safety ? " safety" : ""));
    current->sendfileModel = m.model;
    current->veskoSafetyVer = m.safety;
    backToIdle();
    view.calls.clear();
    view.warnings.clear();
    size_t before = requests().size();
    controller->fileShareModeratorRule();
    auto wire = sent(before + m.wire.size());
    EXPECT_EQ(std::vector<Json>(wire.begin() + long(before), wire.end()), m.wire);
    EXPECT_EQ(view.warnings, m.warnings);
    EXPECT_EQ(view.count("fileChooser"), m.choosers);
    EXPECT_EQ(controller->interactionTimerRunning(), !m.wire.empty());
  }

  // Asked: what the answer, our time-out or the user's cancel leave on show.
  current->sendfileModel = 2;
  current->veskoSafetyVer = false;
  struct Row {
    const char* name;
    std::function<void()> after;
    std::vector<std::string> warnings;  // after the request warning
    int choosers;
  };
  std::vector<Row> rows = {
      {"grant opens the chooser", [&] { answer(1); }, {}, 1},
      {"refuse", [&] { answer(0); }, {"cast_rejected"}, 0},
      {"our 11 s time-out", [&] { time.advanceSeconds(11); }, {"fileShare_timeout"}, 0},
      {"late grant",
       [&] {
         time.advanceSeconds(11);
         answer(1);
       },
       {"fileShare_timeout"},
       0},
      {"grant after the user's cancel",
       [&] {
         foundation::NotificationCenter::defaultCenter().post("iniativeCancelRequestFileShare");
         view.visibleWarn.clear();
         answer(1);
       },
       {},
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    backToIdle();
    view.calls.clear();
    view.warnings.clear();
    size_t before = requests().size();
    controller->fileShareModeratorRule();
    ASSERT_EQ(sent(before + 1).back(), (Json{{"requestCast", 7}}));
    row.after();
    std::vector<std::string> expected = {"fileShare_initiativeRequest"};
    expected.insert(expected.end(), row.warnings.begin(), row.warnings.end());
    EXPECT_EQ(view.warnings, expected);
    EXPECT_EQ(view.count("fileChooser"), row.choosers);
    EXPECT_FALSE(controller->interactionTimerRunning());
  }
  bool cancelled = false;
  for (auto& m : requests()) cancelled |= m == Json{{"cancelCastRequest", "N"}};
  EXPECT_TRUE(cancelled);
}

TEST_F(ModeratorRulesTest, TheSafetyModeRefusalEndsOnlyARunningPreview) {
  int replies = 0;
  auto seen = foundation::NotificationCenter::defaultCenter().addObserver(
      "replySafeModeCastRequest", [&](const auto&) { ++replies; });
  struct Row {
    int64_t reply, castType;
    int64_t preview;  // the process-wide preview flag
    bool portrait;
    bool refused;
  };
  const Row rows[] = {
      {0, 9, 1, true, true},  {0, 9, 2, false, true}, {0, 9, 0, false, false},
      {0, 7, 1, true, false}, {1, 9, 1, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.reply) + "/" + std::to_string(row.castType) + "/" +
                 std::to_string(row.preview));
    krlink::KorviaGlobal::setIsHostPreview(row.preview);
    view.portrait = row.portrait;
    view.calls.clear();
    view.warnings.clear();
    int before = replies;
    json->push(Json{{"replySafeModeCastRequest", row.reply}, {"castType", row.castType}});
    ASSERT_TRUE(waitFor([&] { return replies == before + 1; }));
    foundation::DispatchQueue::main().drain();
    EXPECT_EQ(view.warnings, row.refused ? std::vector<std::string>{"safeMode_ifpDeny"}
                                         : std::vector<std::string>{});
    EXPECT_EQ(view.count("closePortrait"), row.refused && row.portrait ? 1 : 0);
  }
  krlink::KorviaGlobal::setIsHostPreview(0);
}

// The waiting room: the share press asks and waits; sharing starting (an accepted invitation)
// leaves it without a word, a pushed model change or a stop leaves it with "exitWait".
TEST_F(ModeratorRulesTest, TheWaitingRoomIsLeftBySharingOrByTheReceiversNewRule) {
  current->sendfileModel = 4;
  struct Row {
    const char* name;
    std::function<void()> leave;
    bool sharing;
    bool exitWaitSent;
  };
  std::vector<Row> rows = {
      {"sharing starts", [&] { controller->startSharing(); }, true, false},
      {"the user stops", [&] { controller->cast_stopCastOperator(); }, false, true},
      {"the receiver changes the rule", [&] { controller->exitWaitingRoom(); }, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    backToIdle();
    view.calls.clear();
    size_t before = requests().size();
    controller->castActionPack();
    ASSERT_EQ(sent(before + 1).back(), (Json{{"requestCast", 7}}));
    EXPECT_EQ(current->waitStaus, 1);
    EXPECT_EQ(view.count("waitingRoom"), 1);
    row.leave();
    EXPECT_EQ(current->waitStaus, 0);
    EXPECT_EQ(controller->isCast(), row.sharing);
    auto wire = sent(before + 1 + (row.exitWaitSent ? 1 : 0));
    EXPECT_EQ(wire.size(), before + 1 + (row.exitWaitSent ? 1 : 0));
    if (row.exitWaitSent) {
      EXPECT_EQ(wire.back(), (Json{{"exitWait", "N"}}));
    }
  }
}

// ---- The permission overlay ----

// A sound server that has just answered again, after a request it left unanswered, refuses the
// requests that come before its answer is seen and answers the later ones. A set-up caught in
// that moment must not take the server for one that answers but has no device: it waits, tries
// again, and switches the output; the page never shows the sound on while none goes.
TEST(ShareSoundTest, AServerCatchingUpIsWaitedForNotTakenForOneWithoutADevice) {
  // Refuses its first `refusals` requests, whatever they are, then answers as a registry would.
  struct CatchingUp : sys::AudioOutputBackend {
    sys::InProcessAudioDeviceRegistry registry;
    std::atomic<int> refusals{0};
    bool refuse() { return refusals.fetch_sub(1) > 0; }
    std::optional<std::vector<sys::AudioDevice>> devices() override {
      if (refuse()) return std::nullopt;
      return registry.devices();
    }
    std::optional<uint32_t> defaultOutputDevice() override {
      if (refuse()) return std::nullopt;
      return registry.defaultOutputDevice();
    }
    bool setDefaultOutputDevice(uint32_t id) override {
      return !refuse() && registry.setDefaultOutputDevice(id);
    }
    // The device is there already (added below): nothing is made, refused or not.
    bool createVirtualOutputDevice(const std::string&) override {
      refuse();
      return false;
    }
  };
  testsupport::VirtualTime time;
  auto backend = std::make_shared<CatchingUp>();
  const uint32_t speakers = backend->registry.addDevice("Speakers");
  const uint32_t device = backend->registry.addDevice("VozeZuvur");
  sys::setAudioOutputBackend(backend);
  std::vector<session::ShareSoundState> reported;
  {
    session::ShareSound sound("VozeZuvur", [&](const session::ShareSound::Outcome& outcome) {
      reported.push_back(outcome.state);
    });
    // The requests of one try are refused, the later ones answered.
    backend->refusals = 3;
    sound.setUp();
    sys::soundServerQueue().sync([] {});
    foundation::DispatchQueue::main().drain();
    EXPECT_TRUE(sound.waits()) << "taken for a server without a device";
    for (int second = 0; second < 5 && sound.waits(); ++second) {
      time.advanceSeconds(session::ShareSound::kRetrySeconds);
      sys::soundServerQueue().sync([] {});
      foundation::DispatchQueue::main().drain();
    }
    EXPECT_EQ(sound.state(), session::ShareSoundState::Ready);
    EXPECT_EQ(backend->registry.defaultOutputDevice(), device);
    EXPECT_EQ(std::count(reported.begin(), reported.end(), session::ShareSoundState::NoDevice), 0);
    sound.restore();
    sys::soundServerQueue().sync([] {});
    EXPECT_EQ(backend->registry.defaultOutputDevice(), speakers);
  }
  sys::setAudioOutputBackend(nullptr);
}

TEST(MirrorPermissionOverlayTest, Transitions) {
  using S = MirrorPermissionOverlay::State;
  enum class Ev {
    BeginMirror,
    BeginCast,
    DenyMirror,
    DenyCast,
    TimeOutCast,
    Cancel,
    Back,
    GoBack,
    TryAgain,
    End
  };
  struct Row {
    S from;
    Ev event;
    S to;
    const char* posted;     // cancel notification, or ""
    const char* attempted;  // "share", "mirror", "endActive" or ""
  };
  std::vector<Row> rows = {
      {S::Idle, Ev::BeginMirror, S::MirrorWaiting, "", ""},
      {S::CastDenied, Ev::BeginMirror, S::MirrorWaiting, "", ""},
      {S::MirrorDenied, Ev::BeginCast, S::CastWaiting, "", ""},
      {S::MirrorWaiting, Ev::DenyMirror, S::MirrorDenied, "", ""},
      {S::CastWaiting, Ev::DenyCast, S::CastDenied, "", ""},
      {S::CastWaiting, Ev::TimeOutCast, S::CastDenied, "", ""},
      {S::CastWaiting, Ev::Cancel, S::Idle, "iniativeCancelRequestCast", ""},
      {S::MirrorWaiting, Ev::Cancel, S::Idle, "iniativeCancelRequestIfp", ""},
      {S::CastWaiting, Ev::Back, S::Idle, "iniativeCancelRequestCast", ""},
      {S::MirrorDenied, Ev::Back, S::Idle, "", ""},
      {S::CastDenied, Ev::Back, S::Idle, "", ""},
      {S::CastDenied, Ev::GoBack, S::Idle, "", ""},
      {S::CastDenied, Ev::TryAgain, S::CastDenied, "", "share"},
      {S::MirrorDenied, Ev::TryAgain, S::MirrorDenied, "", "mirror"},
      {S::PreviewActive, Ev::Back, S::PreviewActive, "", "endActive"},
      {S::PreviewActive, Ev::End, S::PreviewActive, "", "endActive"},
      {S::MirrorWaiting, Ev::End, S::Idle, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(int(row.from)) + " event " + std::to_string(int(row.event)));
    std::string attempted, posted;
    std::vector<std::string> toasts;
    MirrorPermissionOverlay o({[&] { attempted = "endActive"; },
                               [&] { attempted = "share"; },
                               [&] { attempted = "mirror"; },
                               [&](const std::string& k) { toasts.push_back(k); },
                               {}});
    switch (row.from) {
      case S::MirrorWaiting: o.connectSucceed_beginMirrorPermissionRequest(); break;
      case S::CastWaiting: o.connectSucceed_beginCastPermissionRequest(); break;
      case S::MirrorDenied: o.connectSucceed_showMirrorPermissionDeniedTimedOut(false); break;
      case S::CastDenied: o.connectSucceed_showCastPermissionDeniedTimedOut(false); break;
      case S::PreviewActive: o.setPreviewActive(true); break;
      default: break;
    }
    ASSERT_EQ(o.state(), row.from);
    auto& center = foundation::NotificationCenter::defaultCenter();
    auto a = center.addObserver("iniativeCancelRequestCast",
                                [&](const auto&) { posted = "iniativeCancelRequestCast"; });
    auto b = center.addObserver("iniativeCancelRequestIfp",
                                [&](const auto&) { posted = "iniativeCancelRequestIfp"; });
    switch (row.event) {
      case Ev::BeginMirror: o.connectSucceed_beginMirrorPermissionRequest(); break;
      case Ev::BeginCast: o.connectSucceed_beginCastPermissionRequest(); break;
      case Ev::DenyMirror: o.connectSucceed_showMirrorPermissionDeniedTimedOut(false); break;
      case Ev::DenyCast: o.connectSucceed_showCastPermissionDeniedTimedOut(false); break;
      case Ev::TimeOutCast: o.connectSucceed_showCastPermissionDeniedTimedOut(true); break;
      case Ev::Cancel: o.connectSucceed_mirrorCancelTapped(); break;
      case Ev::Back: o.connectSucceed_mirrorPermissionBackTapped(); break;
      case Ev::GoBack: o.connectSucceed_mirrorGoBackTapped(); break;
      case Ev::TryAgain: o.connectSucceed_mirrorTryAgainTapped(); break;
      case Ev::End: o.connectSucceed_endMirrorPermissionFlow(); break;
    }
    EXPECT_EQ(o.state(), row.to);
    EXPECT_EQ(posted, row.posted);
    EXPECT_EQ(attempted, row.attempted);
    EXPECT_EQ(o.connectSucceed_isMirrorPermissionRequestActive(),
              row.to == S::MirrorWaiting || row.to == S::CastWaiting);
    EXPECT_EQ(o.card().overlayVisible, row.to != S::Idle);
  }
}

TEST(MirrorPermissionOverlayTest, DeniedCardTexts) {
  struct Row {
    bool cast, timedOut;
    const char *badge, *title, *subtitle, *toast;
  };
  std::vector<Row> rows = {
      {false, false, "Mirror_DeniedBadge", "Mirror_DeniedTitleFormat", "Mirror_DeniedSubtitle",
       "Mirror_ToastDenied"},
      {false, true, "Mirror_TimeoutBadge", "", "Mirror_DeniedTimeoutSubtitle",
       "Mirror_ToastTimeout"},
      {true, false, "Cast_DeniedBadge", "Cast_DeniedTitleFormat", "Cast_DeniedSubtitle",
       "Cast_ToastDenied"},
      {true, true, "Cast_TimeoutBadge", "", "Cast_DeniedTimeoutSubtitle", "Cast_ToastTimeout"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> toasts;
    MirrorPermissionOverlay o({{}, {}, {}, [&](const std::string& k) { toasts.push_back(k); }, {}});
    if (row.cast)
      o.connectSucceed_showCastPermissionDeniedTimedOut(row.timedOut);
    else
      o.connectSucceed_showMirrorPermissionDeniedTimedOut(row.timedOut);
    EXPECT_FALSE(o.card().requesting);
    EXPECT_EQ(o.card().badgeKey, row.badge);
    EXPECT_EQ(o.card().titleFormatKey, row.title);
    EXPECT_EQ(o.card().subtitleKey, row.subtitle);
    EXPECT_EQ(toasts, (std::vector<std::string>{row.toast}));
  }
}

}  // namespace
