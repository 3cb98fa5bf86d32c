// What the sharing panel says while a share starts, runs and loses its receiver: the real
// connected screen with the real sharing (capture, H.264 encode, cast session) to the fake
// receiver on loopback, its text, JSON and direct-cast channels, on virtual time. "Sharing" and
// the clock belong to pictures going out: not before the first one, not while the desktop's
// dialog asks, not while the receiver is silent.
#include <gtest/gtest.h>

#include "platform/capture/PortalCaptureProvider.h"
#include "portal/PortalTestBus.h"
#include "session/SharePanelFixture.h"
#include "support/PrivateXvfb.h"
#include "support/X11TestWindow.h"

namespace sharepaneltruth {

using foundation::RunLoop;

class SharePanelTruth : public sessiontest::SharePanelFixture {
 protected:
  SharePanelTruth() : SharePanelFixture("127.0.47.2", "127.0.47.1") {}
};

// Until the first picture is out the panel says the share is starting and its clock stands at
// 00:00, however long that takes; from it the clock runs, and a pause stops it.
TEST_F(SharePanelTruth, TheClockStartsWithTheFirstPictureAndStandsWhilePaused) {
  connect(false);
  if (HasFatalFailure()) return;
  share();
  ASSERT_TRUE(RunLoop::runUntil([&] { return captureUp(); }, std::chrono::seconds(5)));
  time.advanceSeconds(5);
  settle();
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

// Every share's clock starts at 00:00 with its own first picture, however the share before it
// ended: by Stop, or by the source picker's Back (which stops the share the picker was opened
// over, from Switch Source), and however long ago.
TEST_F(SharePanelTruth, EveryShareCountsFromItsOwnFirstPicture) {
  connect(false);
  if (HasFatalFailure()) return;
  for (const char* end : {"Stop", "Switch Source, then the picker's Back"}) {
    SCOPED_TRACE(end);
    shareUntilLive(3);
    if (HasFatalFailure()) return;
    if (std::string(end) == "Stop") {
      panel().castActiveStopButton()->click();
    } else {
      panel().castActiveSwitchSourceButton()->click();
      ASSERT_TRUE(screen_->connectSucceed_isShareSourcePanelVisible());
      screen_->shareSourcePanel()->shareSourceBackButton()->click();
    }
    ASSERT_LT(runFor(10, [] { return !krlink::KorviaGlobal::getIsCasting(); }), 10);
    EXPECT_FALSE(panel().connectSucceed_isCastActiveUIVisible());
    runFor(40, [] { return false; });

    share();
    if (HasFatalFailure()) return;
    EXPECT_EQ(clock(), "00:00") << "the new share's clock before its first picture";
    ASSERT_LT(runFor(10, [&] { return badge() == sharing(); }), 10) << badge();
    EXPECT_EQ(clock(), "00:00");
    runFor(2, [] { return false; });
    EXPECT_EQ(clock(), "00:02");
    panel().castActiveStopButton()->click();
    ASSERT_LT(runFor(10, [] { return !krlink::KorviaGlobal::getIsCasting(); }), 10);
  }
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
      direct_ = std::make_unique<fakerx::FakeDirectCast>(host_, 0);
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

    disconnect();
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
  EXPECT_EQ(warning(), "cast_endedNotAnswering");
  EXPECT_EQ(warningText(), ui::L("Cast_EndedNotAnswering"));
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
    saidSharing = false;
    if (!row.said) {
      ASSERT_TRUE(RunLoop::runUntil(watching([&] { return badge() == asking(); }),
                                    std::chrono::seconds(10)))
          << badge();
      EXPECT_EQ(panel().castActivePlaceholderLabel()->text().toStdString(),
                ui::L("CastActive_AskingDesktopHint"));
      runFor(5, watching([] { return false; }));
      EXPECT_EQ(clock(), "00:00");
      panel().castActiveStopButton()->click();
    }
    EXPECT_TRUE(RunLoop::runUntil(watching([&] { return rx_->count("TEARDOWN") > teardowns; }),
                                  std::chrono::seconds(10)))
        << "the receiver kept a session with no pictures";
    EXPECT_TRUE(RunLoop::runUntil([&] { return !panel().connectSucceed_isCastActiveUIVisible(); },
                                  std::chrono::seconds(5)));
    EXPECT_FALSE(saidSharing);
    EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
    if (row.said) {
      EXPECT_EQ(warning(), "cast_captureFailed");
      EXPECT_EQ(warningText(), ui::L(row.said));
    } else {
      EXPECT_EQ(warning(), "");
    }
    disconnect();
  }
}

// The X11 provider, with something done to the display just as the share's capture starts:
// after the picker's list was made and before the capture is made from it.
struct ChangedAtStart : capture::CaptureProvider {
  std::shared_ptr<capture::CaptureProvider> x11;
  std::function<void()> atStart;
  void getShareableContent(capture::ShareableContentHandler handler) override {
    x11->getShareableContent([this, handler = std::move(handler)](auto content, auto error) {
      if (atStart) std::exchange(atStart, nullptr)();
      handler(std::move(content), std::move(error));
    });
  }
  std::shared_ptr<capture::CaptureStream> createStream(
      const capture::ContentFilter& filter, const capture::StreamConfiguration& config,
      capture::CaptureStreamDelegate* delegate,
      std::shared_ptr<foundation::DispatchQueue> queue) override {
    return x11->createStream(filter, config, delegate, std::move(queue));
  }
  std::optional<capture::WindowInfo> windowInfo(uint32_t id) override {
    return x11->windowInfo(id);
  }
  std::optional<capture::DisplayInfo> mainDisplay() override { return x11->mainDisplay(); }
  std::optional<media::RgbaImage> snapshotDisplay(uint32_t id) override {
    return x11->snapshotDisplay(id);
  }
  std::optional<media::RgbaImage> snapshotWindow(uint32_t id) override {
    return x11->snapshotWindow(id);
  }
};

// On X11 a capture that cannot start after the panel opened ends the receiver's session at once
// and says what failed; "Sharing" is never said, and no picture reaches the receiver. An X server
// without the DAMAGE extension is the desktop not letting the screen be captured; a window closed
// after it was picked (before Start) or as its share starts, and a display whose server is gone,
// are said as they are: the display is never shared in a closed window's place.
TEST_F(SharePanelTruth, AnX11CaptureThatCannotStartEndsTheShareAndSaysWhy) {
  enum class Fault { NoDamage, WindowClosedBeforeStart, WindowClosed, ServerGone };
  const std::pair<Fault, const char*> rows[] = {
      {Fault::NoDamage, "Cast_CaptureFailed"},
      {Fault::WindowClosedBeforeStart, "Cast_CaptureWindowGone"},
      {Fault::WindowClosed, "Cast_CaptureWindowGone"},
      {Fault::ServerGone, "Cast_CaptureNoDisplay"},
  };
  for (const auto& [fault, said] : rows) {
    SCOPED_TRACE(said);
    auto xvfb = std::make_unique<testsupport::PrivateXvfb>();
    std::vector<std::string> extra;
    if (fault == Fault::NoDamage) extra = {"-extension", "DAMAGE"};
    if (!xvfb->startOwn("640x480", extra, /*exportDisplay=*/false))
      GTEST_SKIP() << "no Xvfb: " << xvfb->error();
    auto source = std::make_shared<ChangedAtStart>();
    source->x11 = capture::createX11CaptureProvider(xvfb->display());
    ASSERT_TRUE(source->x11);
    std::optional<testsupport::X11TestDisplay> x;
    std::optional<testsupport::X11TestWindow> window;
    if (fault == Fault::WindowClosed || fault == Fault::WindowClosedBeforeStart) {
      x.emplace(xvfb->display());
      window.emplace(*x, 10, 10, 200, 100, "Shared");
      window->map();
      if (fault == Fault::WindowClosed) source->atStart = [&] { window->destroy(); };
    }
    if (fault == Fault::ServerGone) source->atStart = [&] { xvfb.reset(); };
    connect(false, source);
    if (HasFatalFailure()) return;
    if (window) {
      connection_->setCastSourceType(2);
      connection_->setCastWindowID(uint32_t(window->id()));
      if (fault == Fault::WindowClosedBeforeStart) window->destroy();
    }
    const size_t teardowns = rx_->count("TEARDOWN");
    // A capture that fails at once may end the share before its panel ever shows.
    saidSharing = false;
    sharing_->startSharing();
    ASSERT_TRUE(RunLoop::runUntil(watching([&] { return rx_->count("TEARDOWN") > teardowns; }),
                                  std::chrono::seconds(10)));
    EXPECT_FALSE(saidSharing);
    EXPECT_TRUE(RunLoop::runUntil([&] { return !panel().connectSucceed_isCastActiveUIVisible(); },
                                  std::chrono::seconds(5)));
    EXPECT_EQ(warning(), "cast_captureFailed");
    EXPECT_EQ(warningText(), ui::L(said));
    EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
    EXPECT_EQ(rx_->video().pictureCount(), 0u) << "something was shown in the source's place";
    disconnect();
  }
}

// The shared window closes during its share: the share ends and says so; the capture's restart
// after a lost source never shows the display in the window's place.
TEST_F(SharePanelTruth, AWindowClosedDuringItsShareEndsItWithoutShowingTheDisplay) {
  auto xvfb = std::make_unique<testsupport::PrivateXvfb>();
  if (!xvfb->startOwn("640x480", {}, /*exportDisplay=*/false))
    GTEST_SKIP() << "no Xvfb: " << xvfb->error();
  testsupport::X11TestDisplay x(xvfb->display());
  // Behind the window, a display of another colour than the window's.
  x.fill(x.root(), 0, 0, 640, 480, 0xD03030);
  testsupport::X11TestWindow window(x, 10, 10, 200, 100, "Shared");
  window.map();
  window.fill(0x808080);
  connect(false, capture::createX11CaptureProvider(xvfb->display()));
  if (HasFatalFailure()) return;
  connection_->setCastSourceType(2);
  connection_->setCastWindowID(uint32_t(window.id()));
  share();
  if (HasFatalFailure()) return;
  const auto live = [&] { return badge() == sharing(); };
  ASSERT_LT(runFor(20, live), 20) << badge();
  // How red a picture is: its mean red-difference chroma (about 128 for grey, the window's
  // colour; far above for the display's red).
  const auto redness = [](const fakevideo::DecodedPicture& p) {
    double sum = 0;
    for (uint8_t v : p.cr) sum += v;
    return p.cr.empty() ? 0.0 : sum / double(p.cr.size());
  };
  // Every picture shows the window; the small one that stands for a window no longer on screen
  // may come too. None shows the display.
  const auto onlyTheWindow = [&](std::string* seen) {
    for (const auto& p : rx_->video().pictures()) {
      if (p.width == 150 && p.height == 150) continue;
      if (redness(p) > 150) {
        *seen = std::to_string(p.width) + "x" + std::to_string(p.height) + " picture of red";
        return false;
      }
    }
    return true;
  };
  std::string seen;
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return rx_->video().pictureCount() > 0; }, std::chrono::seconds(30)))
      << "the receiver decoded no picture of the window";
  ASSERT_TRUE(onlyTheWindow(&seen)) << seen;

  window.destroy();
  const auto ended = [&] { return !panel().connectSucceed_isCastActiveUIVisible(); };
  EXPECT_LT(runFor(20, ended), 20);
  EXPECT_EQ(warning(), "cast_captureFailed");
  EXPECT_EQ(warningText(), ui::L("Cast_CaptureWindowClosed"));
  EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
  EXPECT_TRUE(onlyTheWindow(&seen)) << "the display reached the receiver: " << seen;
  disconnect();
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
