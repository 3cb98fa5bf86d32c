// Remote control on a Wayland session: the receiver's records become the desktop portal's
// RemoteDesktop calls, on a fake portal on a private session bus.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "cast/remote/RemoteControlEnvironment.h"
#include "cast/remote/RemoteController.h"
#include "platform/capture/PortalCaptureStream.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/input/InputPermission.h"
#include "platform/input/PortalEventSink.h"
#include "platform/portal/DisplaySession.h"
#include "portal/PortalTestBus.h"
#include "remote/RemoteTestEnvironment.h"
#include "support/VirtualTime.h"
#include "support/remotefake/RemoteRecordBytes.h"

namespace {

using nlohmann::json;
using testsupport::RemoteRecord;

struct IgnoredPictures : capture::CaptureStreamDelegate {
  void captureStreamDidOutput(capture::CaptureStream&, const capture::CapturedSample&) override {}
};

class PortalRemoteControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus.ready()) GTEST_SKIP() << "dbus-daemon could not start";
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  void TearDown() override {
    if (cast) cast->stopCapture(nullptr);
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  // The user allows remote control: touch back on and the grant given.
  static void allowRemoteControl() {
    krlink::settings::setTouchBackValue("1");
    input::InputPermission::setProcessTrusted(true);
  }
  // Starts a cast of a monitor through the portal and waits for the answer to its start. Whether
  // it carries the receiver's input is the application's own rule.
  bool startCast() {
    capture::StreamConfiguration config;
    config.width = 64;
    config.height = 36;
    cast = std::make_shared<capture::PortalCaptureStream>(
        capture::ContentFilter{}, config, &pictures, queue, cast::remoteControlAllowedByUser);
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::optional<foundation::Error>> started;
    cast->startCapture([&](std::optional<foundation::Error> e) {
      std::lock_guard lock(m);
      started = e;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return started.has_value(); });
    return started && !*started;
  }

  portaltest::PrivateSessionBus bus;
  IgnoredPictures pictures;
  std::shared_ptr<foundation::DispatchQueue> queue =
      foundation::DispatchQueue::serial("portal-remote-cast");
  std::shared_ptr<capture::PortalCaptureStream> cast;
};

struct RecordCase {
  const char* name;
  int64_t sourceType;  // 0 main display, 2 window
  std::vector<RemoteRecord> records;
  std::vector<json> expected;
};

json motion(double x, double y) { return json::array({"motion", 42, x, y}); }
json button(int code, int state) { return json::array({"button", code, state}); }
json keysym(int sym, int state) { return json::array({"keysym", sym, state}); }
json axis(double dx, double dy) { return json::array({"axis", dx, dy}); }

TEST_F(PortalRemoteControlTest, ReceiverRecordsBecomePortalCallsOnTheStream) {
  portaltest::FakePortal fake(bus, {"--size", "1280", "720", "--node", "42"});
  ASSERT_TRUE(fake.ready());
  allowRemoteControl();
  // The application's own wiring: input in the cast's session, the stream's size as the
  // screen while the cast runs.
  cast::RemoteControlEnvironment portalInput;
  cast::attachPortalInput(portalInput, input::MacKeyCodeMap::CommandKey::Control);
  ASSERT_TRUE(startCast());
  ASSERT_TRUE(portalInput.screen->mainDisplayBounds().has_value());
  EXPECT_EQ(*portalInput.screen->mainDisplayBounds(), (capture::Rect{0, 0, 1280, 720}));
  const size_t setUpCalls = fake.waitForCalls(5).size();

  const std::vector<RecordCase> cases = {
      {"absolute move maps onto the stream", 0, {{8, 5500}, {9, 5500}}, {motion(640, 360)}},
      {"edges are held inside the stream", 0, {{8, 11000}, {9, 11000}}, {motion(1279, 719)}},
      {"a window cast maps onto the stream too", 2, {{8, 2750}, {9, 8250}}, {motion(320, 540)}},
      {"left and right clicks at the pointer",
       0,
       {{8, 1100}, {9, 1100}, {5, 0x100}, {4, 0x100}, {5, 0x101}, {4, 0x101}},
       {motion(128, 72), motion(128, 72), button(0x110, 1), motion(128, 72), button(0x110, 0),
        motion(128, 72), button(0x111, 1), motion(128, 72), button(0x111, 0)}},
      {"a drag moves with the button held",
       0,
       {{8, 0x0}, {9, 5500}, {5, 0x100}, {8, 2200}, {9, 2200}, {4, 0x100}},
       {motion(0, 360), motion(0, 360), button(0x110, 1), motion(256, 144), motion(256, 144),
        button(0x110, 0)}},
      {"keys go as keysyms",
       0,
       {{2, 36}, {1, 36}, {2, 0}, {1, 0}},
       {keysym(0xff0d, 1), keysym(0xff0d, 0), keysym('a', 1), keysym('a', 0)}},
      {"typed characters: Latin-1 as they are, others as Unicode keysyms",
       0,
       {{13, 'A'}, {13, 0xE9}, {13, 0x20AC}},
       {keysym('A', 1), keysym('A', 0), keysym(0xE9, 1), keysym(0xE9, 0), keysym(0x10020AC, 1),
        keysym(0x10020AC, 0)}},
      {"scrolls: the receiver's wheels are the other way round",
       0,
       {{10, 7}, {14, 5}, {10, -3}},
       {axis(0, 7), axis(5, -3)}},
  };
  size_t seen = setUpCalls;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remotetest::RemoteFixtureState state;
    krlink::KorviaGlobal::setCastSourceType(c.sourceType);
    krlink::KorviaGlobal::setCastWindowID(77);
    auto env = state.environment();
    env.sink = portalInput.sink;
    env.screen = portalInput.screen;
    cast::RemoteController controller(state.device, std::move(env), 1);
    for (const auto& r : c.records) {
      auto bytes = testsupport::remoteRecordBytes({r});
      controller.receive(bytes);
    }
    auto calls = fake.waitForCalls(seen + c.expected.size());
    ASSERT_EQ(calls.size(), seen + c.expected.size());
    std::vector<json> got(calls.begin() + long(seen), calls.end());
    // The receiver's fractions are single precision: positions agree to a thousandth.
    for (auto& call : got)
      if (call[0] == "motion")
        for (int i : {2, 3}) call[i] = std::round(call[i].get<double>() * 1000) / 1000;
    EXPECT_EQ(got, c.expected);
    seen = calls.size();
  }
}

// Capture and remote control are one portal session: one dialog (one Start), and the pointer
// lands on the very stream the capture reads.
TEST_F(PortalRemoteControlTest, CaptureAndRemoteControlShareOneSession) {
  portaltest::FakePortal fake(bus, {"--size", "1920", "1080", "--node", "57"});
  ASSERT_TRUE(fake.ready());
  allowRemoteControl();
  cast::RemoteControlEnvironment portalInput;
  cast::attachPortalInput(portalInput, input::MacKeyCodeMap::CommandKey::Control);
  // No cast yet: nothing to post on, and nothing is asked of the portal.
  EXPECT_FALSE(portalInput.screen->mainDisplayBounds());
  portalInput.sink->postMouse(input::MouseEventType::MouseMoved, {5, 5}, input::MouseButton::Left,
                              0);
  ASSERT_TRUE(startCast());
  EXPECT_EQ(*portalInput.screen->mainDisplayBounds(), (capture::Rect{0, 0, 1920, 1080}));
  portalInput.sink->postMouse(input::MouseEventType::MouseMoved, {960, 540},
                              input::MouseButton::Left, 0);
  auto calls = fake.waitForCalls(6);
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0][0], "CreateSession");  // on RemoteDesktop
  EXPECT_EQ(calls[1][0], "SelectDevices");
  EXPECT_EQ(calls[1][1]["types"], 3);  // keyboard and pointer
  EXPECT_EQ(calls[2][0], "SelectSources");
  EXPECT_EQ(calls[2][1]["types"], 1);  // a monitor
  EXPECT_EQ(calls[3], json::array({"Start", ""}));
  EXPECT_EQ(calls[4][0], "OpenPipeWireRemote");
  EXPECT_EQ(calls[5], json::array({"motion", 57, 960.0, 540.0}));

  // Once the cast ends its session is closed and input goes nowhere.
  cast->stopCapture(nullptr);
  EXPECT_FALSE(portalInput.screen->mainDisplayBounds());
  portalInput.sink->postMouse(input::MouseEventType::MouseMoved, {1, 1}, input::MouseButton::Left,
                              0);
  calls = fake.waitForCalls(7);
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[6][0], "Session.Close");
}

// Without the portal's RemoteDesktop the cast is a ScreenCast session as before, and remote
// control has no stream to post on.
TEST_F(PortalRemoteControlTest, AScreenCastOnlyPortalCastsWithoutRemoteControl) {
  portaltest::FakePortal fake(bus, {"--no-remote-desktop"});
  ASSERT_TRUE(fake.ready());
  allowRemoteControl();
  cast::RemoteControlEnvironment portalInput;
  cast::attachPortalInput(portalInput, input::MacKeyCodeMap::CommandKey::Control);
  ASSERT_TRUE(startCast());
  EXPECT_FALSE(portalInput.screen->mainDisplayBounds());
  portalInput.sink->postMouse(input::MouseEventType::MouseMoved, {5, 5}, input::MouseButton::Left,
                              0);
  std::vector<json> names;
  for (const auto& call : fake.waitForCalls(4)) names.push_back(call[0]);
  EXPECT_EQ(names, (std::vector<json>{"ScreenCast.CreateSession", "SelectSources",
                                      "ScreenCast.Start", "OpenPipeWireRemote"}));
}

// On a Wayland session the portal's dialog is the user's grant: with no answer stored the share
// asks for a RemoteDesktop session and the receiver's records act, with no window of ours. One
// rule decides the session a share asks for and whether records act: touch back off, or the
// grant taken back, gives a screen cast only, and the records are dropped (the window asks
// where only the grant is missing).
TEST_F(PortalRemoteControlTest, OneRuleDecidesTheSessionKindAndWhetherRecordsAct) {
  // The process keeps the portal's interface versions from its first question on Wayland: the
  // fake portal, with RemoteDesktop.
  portaltest::ScopedEnv session{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}};
  struct Row {
    const char* name;
    const char* touchBack;
    std::optional<bool> stored;  // the user's answer, none on a first run
    const char* firstCall;
    bool acts;
    size_t prompts;
  };
  const Row rows[] = {
      {"first run: the portal's dialog asks", "1", std::nullopt, "CreateSession", true, 0},
      {"allowed", "1", true, "CreateSession", true, 0},
      {"taken back", "1", false, "ScreenCast.CreateSession", false, 1},
      {"touch back off", "0", std::nullopt, "ScreenCast.CreateSession", false, 0},
      {"touch back off, allowed", "0", true, "ScreenCast.CreateSession", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    portaltest::FakePortal fake(bus);
    ASSERT_TRUE(fake.ready());
    remotetest::RemoteFixtureState state;
    krlink::settings::setTouchBackValue(row.touchBack);
    if (row.stored) input::InputPermission::setProcessTrusted(*row.stored);
    ASSERT_EQ(portal::systemBackendChoice().input, portal::DisplayBackend::WaylandPortal);
    EXPECT_EQ(cast::remoteControlAllowedByUser(), row.acts);

    ASSERT_TRUE(startCast());
    auto calls = fake.waitForCalls(1);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0][0], row.firstCall);

    // The executor as the application makes it, on a sink the test reads.
    auto env = state.environment();
    env.isProcessTrusted = cast::RemoteControlEnvironment::system().isProcessTrusted;
    cast::RemoteController controller(state.device, std::move(env), 1);
    auto bytes = testsupport::remoteRecordBytes({{8, 5500}, {9, 5500}});
    controller.receive(bytes);
    EXPECT_EQ(state.sink->lines(),
              row.acts ? std::vector<std::string>{"move 960,540"} : std::vector<std::string>{});
    EXPECT_EQ(state.prompts.size(), row.prompts);
    cast->stopCapture(nullptr);
    cast.reset();
  }
}

// A share carries the receiver's input only when the desktop started it as a remote desktop, so
// a grant given during a share started without one can act only from the next share. The window
// that asks during a share says which, and that is what Allow then does: records move the
// pointer at once, or nothing reaches the desktop until the share ends.
TEST_F(PortalRemoteControlTest, TheWindowSaysWhetherAllowActsOnTheRunningShare) {
  portaltest::ScopedEnv session{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}};
  struct Row {
    const char* name;
    bool grantedAtStart;  // then taken back during the share
    const char* textKey;
    bool actsAfterAllow;
  };
  const Row rows[] = {
      {"started with the grant", true, "GetPermission_Text_RemoteControl", true},
      {"started without it", false, cast::RemoteControlPermissionPrompt::kNextShareTextKey, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    portaltest::FakePortal fake(bus, {"--node", "42"});
    ASSERT_TRUE(fake.ready());
    remotetest::RemoteFixtureState state;
    input::InputPermission::setProcessTrusted(row.grantedAtStart);
    ASSERT_TRUE(startCast());
    input::InputPermission::setProcessTrusted(false);

    // The executor as the application makes it on Wayland.
    auto env = cast::RemoteControlEnvironment::system();
    std::vector<cast::RemoteControlPermissionPrompt> prompts;
    env.showPermissionWindow = [&](const cast::RemoteControlPermissionPrompt& p) {
      prompts.push_back(p);
    };
    cast::RemoteController controller(state.device, std::move(env), 1);
    auto move = testsupport::remoteRecordBytes({{8, 5500}, {9, 5500}});
    controller.receive(move);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].textKey, row.textKey);

    input::InputPermission::setProcessTrusted(true);  // Allow
    controller.receive(move);
    // The cast's end closes its portal session: whatever the records posted came before.
    cast->stopCapture(nullptr);
    cast.reset();
    std::vector<json> calls;
    ASSERT_TRUE(portaltest::waitFor([&] {
      calls = fake.calls();
      return !calls.empty() && calls.back()[0] == "Session.Close";
    }));
    bool moved = false;
    for (const auto& call : calls) moved = moved || call[0] == "motion";
    EXPECT_EQ(moved, row.actsAfterAllow);
  }
}

TEST(PortalEventSinkTest, CharacterKeysyms) {
  using input::PortalEventSink;
  EXPECT_EQ(PortalEventSink::keysymForCharacter(u'\n'), 0xff0du);
  EXPECT_EQ(PortalEventSink::keysymForCharacter(u'\t'), 0xff09u);
  EXPECT_EQ(PortalEventSink::keysymForCharacter(u' '), 0x20u);
  EXPECT_EQ(PortalEventSink::keysymForCharacter(u'\u00FF'), 0xFFu);
  EXPECT_EQ(PortalEventSink::keysymForCharacter(u'\u0100'), 0x1000100u);
  EXPECT_FALSE(PortalEventSink::keysymForCharacter(0xD83D));
  EXPECT_FALSE(PortalEventSink::keysymForCharacter(0x01));
}

}  // namespace
