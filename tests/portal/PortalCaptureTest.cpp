// Capture on a real Wayland desktop of the test's own: headless sway showing one colour, the
// desktop portal with its wlroots back end, PipeWire and WirePlumber on a private session bus.
// Skipped, with the reason, where those services are not installed or do not start.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/capture/PortalCaptureStream.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/Scaler.h"
#include "platform/portal/PortalConnection.h"
#include "portal/PlainPicture.h"
#include "portal/PortalTestBus.h"
#include "support/ServiceStart.h"

namespace {

constexpr uid_t kServiceUser = 65534;  // nobody: sway refuses to run as root

class WaylandDesktop {
 public:
  WaylandDesktop(const std::string& colour) {
    for (const char* tool : {"/usr/bin/sway", "/usr/bin/pipewire", "/usr/bin/wireplumber",
                             "/usr/libexec/xdg-desktop-portal",
                             "/usr/libexec/xdg-desktop-portal-wlr", "/usr/bin/dbus-send"}) {
      if (::access(tool, X_OK) != 0) {
        missing_ = tool;
        return;
      }
    }
    std::vector<std::string> args = {KORVIA_WAYLAND_STACK, folder_.path.string(), colour};
    if (::getuid() == 0) {
      if (::access("/usr/bin/setpriv", X_OK) != 0) {
        missing_ = "/usr/bin/setpriv";
        return;
      }
      std::filesystem::permissions(folder_.path, std::filesystem::perms(0755));
      args.push_back(std::to_string(kServiceUser));
    }
    pid_ = portaltest::spawnQuiet(args);
  }
  ~WaylandDesktop() { portaltest::stopProcess(pid_); }
  const std::string& missing() const { return missing_; }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The wlroots portal of Debian 12 refuses a screen cast when the compositor's screencopy
  // offers no dmabuf, as on a machine without a GPU render node.
  bool screencopyWantsAGpu() const {
    std::ifstream in(folder_.path / "portal-wlr.log");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find("unable to receive a valid format from wlr_screencopy") != std::string::npos;
  }
  // What the services logged, for a failure's message.
  std::string logs() const {
    std::string out;
    for (const char* name :
         {"failed", "sway.log", "portal.log", "portal-wlr.log", "pipewire.log"}) {
      std::ifstream in(folder_.path / name);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text.size() > 6000) text = text.substr(text.size() - 6000);
      out += std::string("--- ") + name + "\n" + text;
    }
    return out;
  }

 private:
  testsupport::TempFolder folder_{"wayland"};
  std::string missing_;
  pid_t pid_ = 0;
};

struct PictureCatcher : capture::CaptureStreamDelegate {
  void captureStreamDidOutput(capture::CaptureStream&, const capture::CapturedSample& s) override {
    if (!s.picture) return;
    std::lock_guard lock(mutex);
    if (!first) first = s.picture;
    changed.notify_all();
  }
  media::VideoFramePtr waitForPicture(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return first != nullptr; });
    return first;
  }
  std::mutex mutex;
  std::condition_variable changed;
  media::VideoFramePtr first;
};

TEST(PortalCaptureTest, ACastOfTheHeadlessOutputShowsItsColour) {
  portaltest::PrivateSessionBus bus;
  if (!bus.ready()) GTEST_SKIP() << "dbus-daemon could not start";
  WaylandDesktop desktop("#e01020");
  if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing() << " is not installed";
  ASSERT_TRUE(desktop.started());
  auto connection = portal::PortalConnection::openSessionBus();
  ASSERT_TRUE(connection);
  // However long a loaded machine takes; the desktop's script ends when a service fails.
  if (testsupport::waitForService(desktop.pid(), [&] {
        return connection->interfaceVersion(portal::kScreenCastInterface) > 0;
      }) != testsupport::ServiceStart::Ready)
    GTEST_SKIP() << "the desktop portal did not start:\n" << desktop.logs();

  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  PictureCatcher catcher;
  capture::StreamConfiguration config;
  config.width = 320;
  config.height = 180;
  config.minimumFrameInterval = 1.0 / 30;
  auto stream = std::make_shared<capture::PortalCaptureStream>(
      capture::ContentFilter{}, config, &catcher,
      foundation::DispatchQueue::serial("portal-capture-test"));
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::optional<foundation::Error>> started;
  stream->startCapture([&](std::optional<foundation::Error> e) {
    std::lock_guard lock(m);
    started = e;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return started.has_value(); }));
    if (*started && desktop.screencopyWantsAGpu())
      GTEST_SKIP() << "xdg-desktop-portal-wlr shares a screen only where the compositor offers "
                      "GPU buffers (dmabuf), and this machine has no render node";
    ASSERT_FALSE(*started) << (*started)->message << "\n" << desktop.logs();
  }
  auto picture = catcher.waitForPicture(std::chrono::seconds(20));
  ASSERT_TRUE(picture) << desktop.logs();
  stream->stopCapture(nullptr);

  // Red, green and blue each where they belong: a swap of red and blue would show here.
  auto expected = portaltest::plainPicture(0xe01020, config.width, config.height);
  for (int plane : {0, 1, 2}) {
    const int x = plane == 0 ? config.width / 2 : config.width / 4;
    const int y = plane == 0 ? config.height / 2 : config.height / 4;
    EXPECT_NEAR(picture->plane(plane)[y * picture->stride(plane) + x],
                expected->plane(plane)[y * expected->stride(plane) + x], 3)
        << "plane " << plane;
  }
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
}

// The portal's side of a cast, against the fake portal: what is asked for, and the restore
// token kept for the next cast.
class PortalCastRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus.ready()) GTEST_SKIP() << "dbus-daemon could not start";
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  void TearDown() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  // Starts a cast of the filter and waits for the answer to its start.
  std::optional<foundation::Error> startCast(capture::ContentFilter::Kind kind, bool cursor,
                                             bool remoteControl = false) {
    capture::ContentFilter filter;
    filter.kind = kind;
    capture::StreamConfiguration config;
    config.width = 64;
    config.height = 36;
    config.showsCursor = cursor;
    auto stream = std::make_shared<capture::PortalCaptureStream>(
        filter, config, &catcher, queue, [remoteControl] { return remoteControl; });
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::optional<foundation::Error>> started;
    stream->startCapture([&](std::optional<foundation::Error> e) {
      std::lock_guard lock(m);
      started = e;
      cv.notify_all();
    });
    {
      // However long the portal takes: the bound only ends a start that hangs.
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::minutes(3), [&] { return started.has_value(); });
    }
    stream->stopCapture(nullptr);
    return started ? *started : std::optional(foundation::Error{"test", 0, "no answer"});
  }

  portaltest::PrivateSessionBus bus;
  PictureCatcher catcher;
  std::shared_ptr<foundation::DispatchQueue> queue =
      foundation::DispatchQueue::serial("portal-cast-requests");
};

TEST_F(PortalCastRequestsTest, SourcesCursorAndTheRestoreTokenKeptForTheNextCast) {
  portaltest::FakePortal fake(bus, {"--no-remote-desktop"});
  ASSERT_TRUE(fake.ready());
  auto& defaults = foundation::UserDefaults::standard();
  startCast(capture::ContentFilter::Kind::Display, true);
  EXPECT_EQ(defaults.stringForKey(capture::PortalCaptureStream::kRestoreTokenKey), "token-1");
  startCast(capture::ContentFilter::Kind::Window, false);
  EXPECT_EQ(defaults.stringForKey(capture::PortalCaptureStream::kRestoreTokenKey), "token-2");

  std::vector<nlohmann::json> selects;
  for (const auto& call : fake.waitForCalls(10))
    if (call[0] == "SelectSources") selects.push_back(call[1]);
  ASSERT_EQ(selects.size(), 2u);
  EXPECT_EQ(selects[0]["types"], 1);  // a monitor
  EXPECT_EQ(selects[0]["cursor_mode"], 2);
  EXPECT_EQ(selects[0]["persist_mode"], 2);
  EXPECT_FALSE(selects[0].contains("restore_token"));
  EXPECT_EQ(selects[1]["types"], 2);  // a window
  EXPECT_EQ(selects[1]["cursor_mode"], 1);
  EXPECT_EQ(selects[1]["restore_token"], "token-1");
}

// Where the portal offers remote control and the user allows it, the cast is a remote desktop
// session, which the portal keeps through its devices: the token and the persistence go there,
// not with the sources, and the token is kept apart from a screen cast's.
TEST_F(PortalCastRequestsTest, ARemoteDesktopCastKeepsItsTokenWithTheDevices) {
  portaltest::FakePortal fake(bus);
  ASSERT_TRUE(fake.ready());
  auto& defaults = foundation::UserDefaults::standard();
  const char* key = capture::PortalCaptureStream::kRemoteDesktopRestoreTokenKey;
  startCast(capture::ContentFilter::Kind::Display, true, true);
  EXPECT_EQ(defaults.stringForKey(key), "rd-token-1");
  startCast(capture::ContentFilter::Kind::Display, true, true);
  EXPECT_EQ(defaults.stringForKey(key), "rd-token-2");
  EXPECT_FALSE(defaults.stringForKey(capture::PortalCaptureStream::kRestoreTokenKey));

  std::vector<nlohmann::json> devices, sources;
  for (const auto& call : fake.waitForCalls(12)) {
    if (call[0] == "SelectDevices") devices.push_back(call[1]);
    if (call[0] == "SelectSources") sources.push_back(call[1]);
  }
  ASSERT_EQ(devices.size(), 2u);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(devices[0]["types"], 3);  // keyboard and pointer
  EXPECT_EQ(devices[0]["persist_mode"], 2);
  EXPECT_FALSE(devices[0].contains("restore_token"));
  EXPECT_EQ(devices[1]["restore_token"], "rd-token-1");
  for (const auto& s : sources) {
    EXPECT_FALSE(s.contains("persist_mode"));
    EXPECT_FALSE(s.contains("restore_token"));
  }
}

// Which session a share asks for: a RemoteDesktop one only where the user allows remote control
// (the portal remembers it from version 2 on), a remembered ScreenCast one otherwise; a portal
// that lists RemoteDesktop but refuses it still gets the screen shared, without remote control.
// A portal slow to answer at first (the bus starting it) is the same portal: its interfaces are
// waited for, not taken for missing.
TEST_F(PortalCastRequestsTest, TheSessionKindFollowsTheRemoteControlChoiceAndFallsBack) {
  struct Row {
    const char* name;
    std::vector<std::string> portal;
    bool remoteControl;
    std::vector<std::string> calls;  // up to Start
    bool remembered;                 // persist_mode asked for, where the session keeps it
    const char* tokenKey;
  };
  const char* screenCastKey = capture::PortalCaptureStream::kRestoreTokenKey;
  const char* remoteKey = capture::PortalCaptureStream::kRemoteDesktopRestoreTokenKey;
  const std::vector<Row> rows = {
      {"remote control not allowed",
       {},
       false,
       {"ScreenCast.CreateSession", "SelectSources", "ScreenCast.Start"},
       true,
       screenCastKey},
      {"remote control on a portal that cannot remember it",
       {"--remote-desktop-version", "1"},
       true,
       {"CreateSession", "SelectDevices", "SelectSources", "Start"},
       false,
       remoteKey},
      {"remote desktop refused: asked once more, then a screen cast",
       {"--refuse-remote-desktop"},
       true,
       {"CreateSession", "CreateSession", "ScreenCast.CreateSession", "SelectSources",
        "ScreenCast.Start"},
       true,
       screenCastKey},
      {"a screen cast refused while the portal's desktop back end starts: asked again",
       {"--refuse-screen-casts", "3"},
       false,
       {"ScreenCast.CreateSession", "ScreenCast.CreateSession", "ScreenCast.CreateSession",
        "ScreenCast.CreateSession", "SelectSources", "ScreenCast.Start"},
       true,
       screenCastKey},
      // Longer than a running portal may take to answer a call, and longer than one question
      // waits for a portal that the bus starts (a loaded desktop's start has taken that long):
      // the portal is still remembered to keep the share.
      {"a portal that the bus is still starting when the share asks",
       {"--first-answer-after", "30"},
       false,
       {"ScreenCast.CreateSession", "SelectSources", "ScreenCast.Start"},
       true,
       screenCastKey},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    portaltest::FakePortal fake(bus, row.portal);
    ASSERT_TRUE(fake.ready());
    startCast(capture::ContentFilter::Kind::Display, true, row.remoteControl);
    std::vector<std::string> names;
    bool persisted = false;
    for (const auto& call : fake.waitForCalls(row.calls.size())) {
      const std::string name = call[0];
      if (names.size() < row.calls.size()) names.push_back(name);
      if ((name == "SelectDevices" || name == "SelectSources") && call[1].contains("persist_mode"))
        persisted = true;
    }
    EXPECT_EQ(names, row.calls);
    EXPECT_EQ(persisted, row.remembered);
    EXPECT_TRUE(foundation::UserDefaults::standard().stringForKey(row.tokenKey));
  }
}

// Each way a start can end comes back as its own result, and at once: the page tells the user
// which it was.
TEST_F(PortalCastRequestsTest, EachEndOfAStartIsItsOwnResult) {
  struct Row {
    const char* name;
    std::vector<std::string> portal;
    bool remoteControl;
    bool portalDiesInTheDialog;
    int code;
  };
  const std::vector<Row> rows = {
      {"cancelled in the dialog", {"--decline"}, false, false, capture::kCaptureUserDeclined},
      {"cancelled, remote desktop", {"--decline"}, true, false, capture::kCaptureUserDeclined},
      {"the portal fails", {"--fail-start"}, false, false, capture::kCaptureFailedToStart},
      {"the portal fails, remote desktop",
       {"--fail-start"},
       true,
       false,
       capture::kCaptureFailedToStart},
      {"the portal dies in the dialog",
       {"--never-start"},
       false,
       true,
       capture::kCaptureServiceLost},
      {"the portal dies in the dialog, remote desktop",
       {"--never-start"},
       true,
       true,
       capture::kCaptureServiceLost},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    portaltest::FakePortal fake(bus, row.portal);
    ASSERT_TRUE(fake.ready());
    capture::StreamConfiguration config;
    config.width = 64;
    config.height = 36;
    auto stream = std::make_shared<capture::PortalCaptureStream>(
        capture::ContentFilter{}, config, &catcher, queue, [&] { return row.remoteControl; });
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::optional<foundation::Error>> started;
    stream->startCapture([&](std::optional<foundation::Error> e) {
      std::lock_guard lock(m);
      started = e;
      cv.notify_all();
    });
    if (row.portalDiesInTheDialog) {
      ASSERT_TRUE(portaltest::waitFor([&] {
        auto calls = fake.calls();
        return !calls.empty() &&
               (calls.back()[0] == "Start" || calls.back()[0] == "ScreenCast.Start");
      }));
      fake.stop();
    }
    {
      // Well before Start's two minutes for the user's answer.
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return started.has_value(); }));
    }
    ASSERT_TRUE(*started);
    EXPECT_EQ((*started)->code, row.code) << (*started)->message;
    stream->stopCapture(nullptr);
  }
}

// Stopping while the user still looks at the portal's dialog ends the wait.
TEST_F(PortalCastRequestsTest, AStopBeforeTheUserAnsweredLeavesAtOnce) {
  portaltest::FakePortal fake(bus, {"--never-start", "--no-remote-desktop"});
  ASSERT_TRUE(fake.ready());
  capture::StreamConfiguration config;
  config.width = 64;
  config.height = 36;
  auto stream = std::make_shared<capture::PortalCaptureStream>(capture::ContentFilter{}, config,
                                                               &catcher, queue);
  std::atomic<bool> answered{false};
  stream->startCapture([&](std::optional<foundation::Error> e) { answered = true; });
  ASSERT_TRUE(portaltest::waitFor([&] {
    auto calls = fake.calls();
    return !calls.empty() && calls.back()[0] == "ScreenCast.Start";
  }));
  const auto before = std::chrono::steady_clock::now();
  stream->stopCapture(nullptr);
  // A hang would last the two minutes of Start's wait.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
  EXPECT_TRUE(answered);
}

}  // namespace
