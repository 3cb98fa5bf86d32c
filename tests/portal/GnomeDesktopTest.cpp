// Korvia's Wayland back end on a real GNOME desktop without a GPU (headless mutter, PipeWire,
// xdg-desktop-portal with its GNOME back end, on a session bus of the test's own), the portal's
// dialog answered with mutter's own pointer as a user would. Skipped, with the reason, where
// those services are not installed or do not start.

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "cast/remote/RemoteControlEnvironment.h"
#include "cast/remote/RemoteController.h"
#include "castsession/PipelineFixture.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/capture/PortalCaptureProvider.h"
#include "platform/capture/PortalCaptureStream.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/portal/CastSession.h"
#include "portal/GnomeDesktop.h"
#include "remote/RemoteTestEnvironment.h"
#include "support/remotefake/RemoteRecordBytes.h"

namespace {

using gnometest::GnomeDesktop;
using gnometest::MutterHands;
using Answer = MutterHands::Answer;
using namespace std::chrono_literals;

// The pattern's colours as the encoder's input conversion makes them (BT.601, limited range).
struct Yuv {
  int y, cb, cr;
};
Yuv yuvOf(double r, double g, double b) {
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  return {int(std::lround(16 + 219 * y)), int(std::lround(128 + 224 * 0.564 * (b - y))),
          int(std::lround(128 + 224 * 0.713 * (r - y)))};
}

// Pictures of a capture stream and its end, as the cast's runtime would get them.
struct StreamWatch : capture::CaptureStreamDelegate {
  void captureStreamDidOutput(capture::CaptureStream&, const capture::CapturedSample& s) override {
    if (!s.picture) return;
    std::lock_guard lock(mutex);
    ++pictures;
    changed.notify_all();
  }
  void captureStreamDidStop(capture::CaptureStream&, const foundation::Error& e) override {
    std::lock_guard lock(mutex);
    ended = e;
    changed.notify_all();
  }
  bool waitFor(const std::function<bool()>& condition,
               std::chrono::seconds limit = gnometest::kStepBound) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, condition);
  }
  std::mutex mutex;
  std::condition_variable changed;
  int pictures = 0;
  std::optional<foundation::Error> ended;
};

// One share through the portal: the stream and the answer to its start.
struct Share {
  Share(StreamWatch& watch, bool remoteControl) {
    capture::StreamConfiguration config;
    config.width = 320;
    config.height = 180;
    config.minimumFrameInterval = 1.0 / 30;
    stream = std::make_shared<capture::PortalCaptureStream>(
        capture::ContentFilter{}, config, &watch,
        foundation::DispatchQueue::serial("gnome-share-test"),
        [remoteControl] { return remoteControl; });
    auto promise = std::make_shared<std::promise<std::optional<foundation::Error>>>();
    started = promise->get_future();
    stream->startCapture([promise](std::optional<foundation::Error> e) { promise->set_value(e); });
  }
  ~Share() { stream->stopCapture(nullptr); }
  bool answered() const { return started.wait_for(0s) == std::future_status::ready; }
  // The start's answer, or an error of the test's own when it does not come in time.
  std::optional<foundation::Error> result(std::chrono::seconds limit = gnometest::kStepBound) {
    if (started.wait_for(limit) != std::future_status::ready)
      return foundation::Error{"test", 0, "the start did not answer"};
    return started.get();
  }
  std::shared_ptr<capture::PortalCaptureStream> stream;
  std::future<std::optional<foundation::Error>> started;
};

class GnomeDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  void TearDown() override {
    hands.reset();
    desktop.reset();
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  // The desktop with the pattern on screen, and the test's hands on it; false (the test
  // skipped) where it cannot run here.
  void startDesktop(bool refuseRemoteDesktop = false) {
    gnometest::startDesktop(desktop, hands, refuseRemoteDesktop);
  }

  std::unique_ptr<GnomeDesktop> desktop;
  std::unique_ptr<MutterHands> hands;
};

// Cancel in the portal's dialog: the start answers at once that the user declined, and the
// next share, answered, runs.
TEST_F(GnomeDesktopTest, CancelInTheDialogIsTheUsersNo) {
  ASSERT_NO_FATAL_FAILURE(startDesktop());
  if (IsSkipped()) return;
  StreamWatch watch;
  {
    Share share(watch, false);
    ASSERT_TRUE(hands->answer(Answer::Cancel, [&] { return share.answered(); })) << desktop->logs();
    auto result = share.result(gnometest::kStepBound);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, capture::kCaptureUserDeclined) << result->message;
  }
  Share share(watch, false);
  ASSERT_TRUE(hands->answer(Answer::Share, [&] { return share.answered(); })) << desktop->logs();
  EXPECT_FALSE(share.result());
  EXPECT_TRUE(watch.waitFor([&] { return watch.pictures >= 2; })) << desktop->logs();
}

// GNOME's portal lends its RemoteDesktop to a compositor that has none (here: mutter may not
// take its remote-desktop name): the share falls back to a ScreenCast session and runs,
// without remote control.
TEST_F(GnomeDesktopTest, ARefusedRemoteDesktopStillSharesTheScreen) {
  ASSERT_NO_FATAL_FAILURE(startDesktop(/*refuseRemoteDesktop=*/true));
  if (IsSkipped()) return;
  StreamWatch watch;
  Share share(watch, /*remoteControl=*/true);
  ASSERT_TRUE(hands->answer(Answer::Share, [&] { return share.answered(); })) << desktop->logs();
  auto result = share.result();
  ASSERT_FALSE(result) << result->message << "\n" << desktop->logs();
  EXPECT_TRUE(watch.waitFor([&] { return watch.pictures >= 2; }));
  EXPECT_FALSE(portal::currentCastSession());  // nothing for remote control to post on
  EXPECT_TRUE(foundation::UserDefaults::standard().stringForKey(
      capture::PortalCaptureStream::kRestoreTokenKey));
}

// Where the user allows remote control the share is a RemoteDesktop session (GNOME 43's can't
// be remembered: its dialog shows each time); the receiver's move lands on the desktop, as the
// window under the pointer is told by mutter.
TEST_F(GnomeDesktopTest, TheReceiversPointerMovesTheDesktopsPointer) {
  ASSERT_NO_FATAL_FAILURE(startDesktop());
  if (IsSkipped()) return;
  cast::RemoteControlEnvironment portalInput;
  cast::attachPortalInput(portalInput, input::MacKeyCodeMap::CommandKey::Control);
  StreamWatch watch;
  Share share(watch, /*remoteControl=*/true);
  ASSERT_TRUE(hands->answer(Answer::ShareWithRemoteInteraction, [&] { return share.answered(); }))
      << desktop->logs();
  auto result = share.result();
  ASSERT_FALSE(result) << result->message << "\n" << desktop->logs();
  auto session = portal::currentCastSession();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->pointer);
  ASSERT_EQ(*portalInput.screen->mainDisplayBounds(), (capture::Rect{0, 0, 1920, 1080}));

  remotetest::RemoteFixtureState state;
  krlink::KorviaGlobal::setCastSourceType(0);
  auto env = state.environment();
  env.sink = portalInput.sink;
  env.screen = portalInput.screen;
  cast::RemoteController controller(state.device, std::move(env), 1);
  // An absolute move to a quarter of the width and three quarters of the height.
  auto bytes = testsupport::remoteRecordBytes({{8, 2750}, {9, 8250}});
  controller.receive(bytes);
  EXPECT_TRUE(portaltest::waitFor(
      [&] {
        auto lines = desktop->patternLog("pointer ");
        return !lines.empty() && lines.back() == "pointer 480 810";
      },
      gnometest::kStepBound))
      << (desktop->patternLog("pointer ").empty() ? "no pointer event"
                                                  : desktop->patternLog("pointer ").back());
}

// The desktop portal goes away: in the dialog (GNOME's back end 43 crashes when a screen cast
// session is closed while its dialog is open, as a stop then does) and while sharing. Each
// share ends with its own result, and the next one works once the bus has started the portal
// again; a remembered share asks nothing.
TEST_F(GnomeDesktopTest, APortalThatGoesAwayEndsTheShareAndTheNextShareWorks) {
  ASSERT_NO_FATAL_FAILURE(startDesktop());
  if (IsSkipped()) return;
  StreamWatch watch;
  {
    Share share(watch, false);
    // The dialog is up once the portal's GNOME back end has a window (its process runs).
    ASSERT_TRUE(portaltest::waitFor(
        [&] { return desktop->ownerPid("org.freedesktop.impl.portal.desktop.gnome") > 0; },
        gnometest::kStepBound));
    share.stream->stopCapture(nullptr);  // closes the session: the back end crashes
    auto result = share.result(gnometest::kStepBound);
    ASSERT_TRUE(result);
    EXPECT_NE(result->code, 0);
  }
  {
    Share share(watch, false);
    ASSERT_TRUE(hands->answer(Answer::Share, [&] { return share.answered(); })) << desktop->logs();
    auto result = share.result();
    ASSERT_FALSE(result) << result->message << "\n" << desktop->logs();
    ASSERT_TRUE(watch.waitFor([&] { return watch.pictures >= 2; }));
    const pid_t portal = desktop->ownerPid("org.freedesktop.portal.Desktop");
    ASSERT_GT(portal, 0);
    ::kill(portal, SIGKILL);  // a process the desktop's bus started for this test
    ASSERT_TRUE(watch.waitFor([&] { return watch.ended.has_value(); }, gnometest::kStepBound));
    EXPECT_EQ(watch.ended->code, capture::kCaptureServiceLost) << watch.ended->message;
  }
  // Remembered: no dialog this time, the start answers without a click.
  watch.pictures = 0;
  Share share(watch, false);
  auto result = share.result();
  ASSERT_FALSE(result) << result->message << "\n" << desktop->logs();
  EXPECT_TRUE(watch.waitFor([&] { return watch.pictures >= 2; }));
}

// The whole cast: the desktop's moving pattern through Korvia's Wayland capture and encoder to
// the fake receiver, which decodes it with its colours in place and its motion; then a second
// share, which the portal remembered, starts without a dialog.
class GnomeCastTest : public sessiontest::PipelineFixture {
 protected:
  GnomeCastTest() : PipelineFixture("127.0.22.1") {}
  void TearDown() override {
    manager.reset();
    foundation::DispatchQueue::main().drain();
    cast::VideoSockListManager::getInstance().clearVideoSockList();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    hands.reset();
    desktop.reset();
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  // The cast's own steps run on the main queue: it runs while the condition is awaited.
  static bool runUntil(const std::function<bool()>& done,
                       std::chrono::seconds limit = gnometest::kStepBound) {
    return foundation::RunLoop::runUntil(done, limit);
  }

  std::unique_ptr<GnomeDesktop> desktop;
  std::unique_ptr<MutterHands> hands;
  std::shared_ptr<cast::CastManager> manager;
};

TEST_F(GnomeCastTest, TheMovingPatternReachesTheReceiverAndTheNextShareAsksNothing) {
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  ASSERT_NO_FATAL_FAILURE(gnometest::startDesktop(desktop, hands));
  if (IsSkipped()) return;

  auto& rx = receiver("127.0.22.2");
  rx.video().setKeepLimit(8);
  capture = std::make_shared<capture::PortalCaptureProvider>();  // no remote control
  krlink::DataManage::sharedDataManage().setCurConnectDevice(device("127.0.22.2"));
  manager = cast::CastManager::create(device("127.0.22.2"), pipelineEnvironment());
  // The user answers the dialog while the cast goes on here.
  ASSERT_TRUE(gnometest::answerWhileRunning(*hands, Answer::Share, [&] {
    return rx.video().pictureCount() > 0;
  })) << desktop->logs();
  ASSERT_TRUE(runUntil([&] { return rx.video().pictureCount() >= 3; })) << desktop->logs();
  EXPECT_EQ(rx.video().decodeErrors(), 0);

  // Colours in place: each corner's block (a fifth of the width and height) in the middle.
  const struct {
    double fx, fy;
    Yuv colour;
  } corners[] = {{0.1, 0.1, yuvOf(0.88, 0.06, 0.13)},
                 {0.9, 0.1, yuvOf(0.13, 0.75, 0.25)},
                 {0.1, 0.9, yuvOf(0.13, 0.25, 0.88)},
                 {0.9, 0.9, yuvOf(0.75, 0.13, 0.75)}};
  auto picture = rx.video().pictures().back();
  for (const auto& c : corners) {
    SCOPED_TRACE(testing::Message() << c.fx << "," << c.fy);
    const int x = int(c.fx * picture.width), y = int(c.fy * picture.height);
    const int cw = (picture.width + 1) / 2;
    EXPECT_NEAR(picture.luma[size_t(y) * picture.width + x], c.colour.y, 10);
    EXPECT_NEAR(picture.cb[size_t(y / 2) * cw + x / 2], c.colour.cb, 10);
    EXPECT_NEAR(picture.cr[size_t(y / 2) * cw + x / 2], c.colour.cr, 10);
  }
  // Motion: the black block along the middle row is somewhere else in a later picture.
  auto blockAt = [](const fakevideo::DecodedPicture& p) {
    long n = 0, sum = 0;
    const int y = p.height / 2;
    for (int x = 0; x < p.width; ++x)
      if (p.luma[size_t(y) * p.width + x] < 30) ++n, sum += x;
    return n ? int(sum / n) : -1;
  };
  const int first = blockAt(picture);
  ASSERT_GE(first, 0);
  EXPECT_TRUE(runUntil([&] { return std::abs(blockAt(rx.video().pictures().back()) - first) > 8; },
                       gnometest::kStepBound));

  manager->stopCastPack(false);
  ASSERT_TRUE(runUntil([&] { return rx.count("TEARDOWN") == 1; }));

  // The portal remembered the choice: the second share starts with nobody at the dialog.
  const size_t before = rx.video().pictureCount();
  manager = cast::CastManager::create(device("127.0.22.2"), pipelineEnvironment());
  EXPECT_TRUE(runUntil([&] { return rx.video().pictureCount() >= before + 3; })) << desktop->logs();
}

}  // namespace
