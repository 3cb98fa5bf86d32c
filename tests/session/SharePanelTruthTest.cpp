// What the sharing panel says while a share starts, runs and loses its receiver: the real
// connected screen with the real sharing (capture, H.264 encode, cast session) to the fake
// receiver on loopback, its text, JSON and direct-cast channels, on virtual time. "Sharing" and
// the clock belong to pictures going out: not before the first one, not while the desktop's
// dialog asks, not while the receiver is silent.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "cast/preview/KRScreenPreviewSource.h"
#include "platform/capture/PortalCaptureProvider.h"
#include "platform/system/VirtualDisplayBackend.h"
#include "portal/PortalTestBus.h"
#include "session/SharePanelFixture.h"
#include "session/ShareSourcePanel.h"
#include "support/PrivateXvfb.h"
#include "support/ProcessState.h"
#include "support/X11Framing.h"
#include "support/X11Monitors.h"
#include "support/X11TestWindow.h"

namespace sharepaneltruth {

using foundation::RunLoop;
using testsupport::processStopped;

class SharePanelTruth : public sessiontest::SharePanelFixture {
 protected:
  SharePanelTruth() : SharePanelFixture("127.0.47.2", "127.0.47.1") {}
  bool sourcesAtRest(std::string* busy) override;
  // The X server the extended display is made on, where a test may stop it (SIGSTOP).
  pid_t extendedServer = 0;
};

// Until the first picture is out the panel says the share is starting and its clock stands at
// 00:00, however long that takes; from it the clock runs, and a pause stops it.
TEST_F(SharePanelTruth, TheClockStartsWithTheFirstPictureAndStandsWhilePaused) {
  connect(false);
  if (HasFatalFailure()) return;
  share();
  ASSERT_TRUE(RunLoop::runUntil([&] { return captureUp(); }, kRealWait));
  time.advanceSeconds(5);
  settle();
  EXPECT_EQ(badge(), starting());
  EXPECT_EQ(clock(), "00:00");
  EXPECT_NE(badge().find(kName), std::string::npos);

  push(120);
  ASSERT_TRUE(RunLoop::runUntil([&] { return badge() == sharing(); }, kRealWait)) << badge();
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
      ASSERT_TRUE(RunLoop::runUntil(watching([&] { return badge() == asking(); }), kRealWait))
          << badge();
      EXPECT_EQ(panel().castActivePlaceholderLabel()->text().toStdString(),
                ui::L("CastActive_AskingDesktopHint"));
      runFor(5, watching([] { return false; }));
      EXPECT_EQ(clock(), "00:00");
      panel().castActiveStopButton()->click();
    }
    EXPECT_TRUE(
        RunLoop::runUntil(watching([&] { return rx_->count("TEARDOWN") > teardowns; }), kRealWait))
        << "the receiver kept a session with no pictures";
    EXPECT_TRUE(RunLoop::runUntil([&] { return !panel().connectSucceed_isCastActiveUIVisible(); },
                                  kRealWait));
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

// Now on the clock the X capture stamps its samples with, in seconds.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Every capture the test's X11 provider makes, passed through with what the test needs of it:
// the real work of it that is under way (a start, a stop or a change of source not yet completed;
// a running capture that has not looked at the screen since it last changed), and, for a capture
// made held, its pictures kept from the share until the test lets them through, its start and its
// end passing as they are. The test holds a capture at the point where it runs but has given the
// share nothing yet.
class WatchedCapture : public capture::CaptureStream,
                       public capture::CaptureStreamDelegate,
                       public std::enable_shared_from_this<WatchedCapture> {
 public:
  WatchedCapture(capture::CaptureStreamDelegate* share,
                 std::shared_ptr<foundation::DispatchQueue> q, bool held)
      : held(held), share_(share), queue_(std::move(q)), through_(!held) {}
  const bool held;
  std::atomic<bool> started{false};
  std::atomic<bool> keepsAPicture{false};
  void startCapture(capture::CaptureCompletion done) override {
    inner->startCapture(completing(std::move(done), [](WatchedCapture& self, const auto& error) {
      if (!error) self.started = true;
    }));
  }
  void stopCapture(capture::CaptureCompletion done) override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    inner->stopCapture(done ? completing(std::move(done)) : nullptr);
  }
  void updateContentFilter(const capture::ContentFilter& filter,
                           capture::CaptureCompletion done) override {
    inner->updateContentFilter(filter, completing(std::move(done)));
  }
  // On the sample queue.
  void captureStreamDidOutput(capture::CaptureStream&, const capture::CapturedSample& s) override {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    if (through_) {
      share_->captureStreamDidOutput(*this, s);
    } else if (s.picture) {
      kept_ = s;
      keepsAPicture = true;
    }
    lookedBefore_ = lookedAt_;
    lookedAt_ = s.pts.seconds();
  }
  void captureStreamDidStop(capture::CaptureStream&, const foundation::Error& error) override {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    share_->captureStreamDidStop(*this, error);
  }
  // From now on its pictures reach the share, the last one it kept first (on the sample queue,
  // as a capture delivers them).
  void letThrough() {
    queue_->async([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->mutex_);
      self->through_ = true;
      if (self->kept_ && !self->stopped_) self->share_->captureStreamDidOutput(*self, *self->kept_);
    });
  }
  // Nothing of it under way since the screen changed at `changedAt` (steadySeconds): the samples
  // of a running capture are stamped as the capture looked at the screen, and the second one
  // stamped after the change comes from a look begun after it (the first may come from one begun
  // before).
  bool atRest(double changedAt, std::string* busy) {
    if (completions_ > 0) {
      *busy += " (a capture's start, stop or change of source)";
      return false;
    }
    std::lock_guard lock(mutex_);
    if (changedAt == 0 || stopped_ || ended_ || !started || lookedBefore_ > changedAt) return true;
    *busy += " (a capture that has not looked at the screen since it changed)";
    return false;
  }

 private:
  // The capture's completion `done`, counted as under way until it has run; `first` sees the
  // outcome before it.
  capture::CaptureCompletion completing(
      capture::CaptureCompletion done,
      std::function<void(WatchedCapture&, const std::optional<foundation::Error>&)> first = {}) {
    ++completions_;
    return [weak = weak_from_this(), done = std::move(done),
            first = std::move(first)](std::optional<foundation::Error> error) {
      if (auto self = weak.lock(); self && first) first(*self, error);
      if (done) done(std::move(error));
      if (auto self = weak.lock()) --self->completions_;
    };
  }

  capture::CaptureStreamDelegate* const share_;
  const std::shared_ptr<foundation::DispatchQueue> queue_;
  std::atomic<int> completions_{0};
  std::mutex mutex_;
  bool stopped_ = false, ended_ = false, through_;
  double lookedAt_ = 0, lookedBefore_ = 0;
  std::optional<capture::CapturedSample> kept_;

 public:
  // Last, so that it goes first: its stop waits for a delivery under way, and nothing of it
  // reaches this capture once it is stopped.
  std::shared_ptr<capture::CaptureStream> inner;
};

// The X11 provider, with something done to the display just as the share's capture starts:
// after the picker's list was made and before the capture is made from it. It knows what of the
// real work it is asked for is under way (its lists, the captures it made, its looks at a
// window), as a step of the test's virtual time waits for that work: it is done on threads of its
// own, in real time, and a loaded machine takes many steps' worth of the test's own work over it.
struct ChangedAtStart : capture::CaptureProvider, std::enable_shared_from_this<ChangedAtStart> {
  std::shared_ptr<capture::CaptureProvider> x11;
  std::function<void()> atStart;
  // The X server's process, where a test stops it (SIGSTOP): what waits for a stopped server is
  // not under way.
  pid_t serverPid = 0;
  // Looks at a window asked of the server, and those it answered.
  std::atomic<int> windowLookups{0}, windowAnswers{0};
  void getShareableContent(capture::ShareableContentHandler handler) override {
    ++listings_;
    // The list may come after the test that asked for it ended: it holds what it answers for.
    x11->getShareableContent(
        [self = shared_from_this(), handler = std::move(handler)](auto content, auto error) {
          if (self->atStart) std::exchange(self->atStart, nullptr)();
          handler(std::move(content), std::move(error));
          --self->listings_;
        });
  }
  std::shared_ptr<capture::CaptureStream> createStream(
      const capture::ContentFilter& filter, const capture::StreamConfiguration& config,
      capture::CaptureStreamDelegate* delegate,
      std::shared_ptr<foundation::DispatchQueue> queue) override {
    return watched(filter, config, delegate, std::move(queue), false);
  }
  // The screen changed: each running capture is under way until it has looked at it again.
  void changed() { changedAt_ = steadySeconds(); }
  // `busy`, where given, gets what is under way.
  bool atRest(std::string* busy = nullptr) {
    if (serverPid != 0 && processStopped(serverPid)) return true;
    std::string under;
    if (listings_ > 0) under += " (a list of what there is to share)";
    if (windowAnswers < windowLookups) under += " (a look at a window)";
    std::lock_guard lock(capturesMutex_);
    for (const auto& made : captures_) {
      if (auto capture = made.lock(); capture && !capture->atRest(changedAt_, &under)) break;
    }
    if (busy) *busy += under;
    return under.empty();
  }
  std::optional<capture::WindowInfo> windowInfo(uint32_t id) override {
    ++windowLookups;
    auto info = x11->windowInfo(id);
    ++windowAnswers;
    return info;
  }
  std::optional<capture::DisplayInfo> mainDisplay() override { return x11->mainDisplay(); }
  std::optional<media::RgbaImage> snapshotDisplay(uint32_t id) override {
    return x11->snapshotDisplay(id);
  }
  std::optional<media::RgbaImage> snapshotWindow(uint32_t id) override {
    return x11->snapshotWindow(id);
  }

 protected:
  std::shared_ptr<WatchedCapture> watched(const capture::ContentFilter& filter,
                                          const capture::StreamConfiguration& config,
                                          capture::CaptureStreamDelegate* delegate,
                                          std::shared_ptr<foundation::DispatchQueue> queue,
                                          bool held) {
    auto capture = std::make_shared<WatchedCapture>(delegate, queue, held);
    capture->inner = x11->createStream(filter, config, capture.get(), std::move(queue));
    std::lock_guard lock(capturesMutex_);
    captures_.push_back(capture);
    return capture;
  }

 private:
  std::atomic<int> listings_{0};
  std::atomic<double> changedAt_{0};
  std::mutex capturesMutex_;
  std::vector<std::weak_ptr<WatchedCapture>> captures_;
};

bool SharePanelTruth::sourcesAtRest(std::string* busy) {
  // The extended display is made on the manager's queue and counts as made when the X server
  // reports it added, within a time-out on the test's clock.
  if (virtualDisplaysBeingMade() > 0 && !(extendedServer != 0 && processStopped(extendedServer))) {
    if (busy) *busy += " (the extended display being made)";
    return false;
  }
  auto watched = std::dynamic_pointer_cast<ChangedAtStart>(capture);
  return !watched || watched->atRest(busy);
}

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
    ASSERT_TRUE(
        RunLoop::runUntil(watching([&] { return rx_->count("TEARDOWN") > teardowns; }), kRealWait));
    EXPECT_FALSE(saidSharing);
    EXPECT_TRUE(RunLoop::runUntil([&] { return !panel().connectSucceed_isCastActiveUIVisible(); },
                                  kRealWait));
    EXPECT_EQ(warning(), "cast_captureFailed");
    EXPECT_EQ(warningText(), ui::L(said));
    EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
    EXPECT_EQ(rx_->video().pictureCount(), 0u) << "something was shown in the source's place";
    disconnect();
  }
}

// How red a picture is: its mean red-difference chroma (about 128 for grey or black, far above
// for a red display).
double redness(const fakevideo::DecodedPicture& p) {
  double sum = 0;
  for (uint8_t v : p.cr) sum += v;
  return p.cr.empty() ? 0.0 : sum / double(p.cr.size());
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
  ASSERT_TRUE(RunLoop::runUntil([&] { return rx_->video().pictureCount() > 0; }, kRealWait))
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

// The X11 provider of ChangedAtStart with two more hands: something done to the display before a
// capture looks at what there is (`beforeListing`), and captures made while `hold` is set held
// (WatchedCapture).
struct HeldAtStart : ChangedAtStart {
  std::function<void()> beforeListing;
  std::atomic<bool> hold{false};
  std::mutex mutex;
  std::vector<std::shared_ptr<WatchedCapture>> held;
  void getShareableContent(capture::ShareableContentHandler handler) override {
    if (beforeListing) std::exchange(beforeListing, nullptr)();
    ChangedAtStart::getShareableContent(std::move(handler));
  }
  std::shared_ptr<capture::CaptureStream> createStream(
      const capture::ContentFilter& filter, const capture::StreamConfiguration& config,
      capture::CaptureStreamDelegate* delegate,
      std::shared_ptr<foundation::DispatchQueue> queue) override {
    auto capture = watched(filter, config, delegate, std::move(queue), hold);
    if (!capture->held) return capture;
    std::lock_guard lock(mutex);
    held.push_back(capture);
    return capture;
  }
  bool heldCaptureRuns() {
    std::lock_guard lock(mutex);
    return std::any_of(held.begin(), held.end(), [](const auto& c) { return c->started.load(); });
  }
  bool heldCaptureKeepsAPicture() {
    std::lock_guard lock(mutex);
    return std::any_of(held.begin(), held.end(),
                       [](const auto& c) { return c->keepsAPicture.load(); });
  }
  void letHeldCapturesThrough() {
    std::lock_guard lock(mutex);
    for (const auto& c : held) c->letThrough();
  }
};

// Runs what it holds as it goes, an early end of a test included.
struct AtEnd {
  std::function<void()> run;
  ~AtEnd() { run(); }
};

// A desk to switch a share on: a private X server whose main display (640 x 480, red) shows a
// grey window of another program ("Minutes", 200 x 100); right of it, on a screen with room for
// it, an extended display can be added (1920 x 1080). Each source keeps changing as a screen in
// use does, so its capture keeps giving pictures, and a picture's size says which source it shows.
struct SwitchDesk {
  static constexpr int kMain = 640, kWindow = 200, kExtended = 1920;
  std::optional<testsupport::PrivateXvfb> xvfb;
  std::optional<testsupport::X11TestDisplay> x, painter;
  // The window and its connection are touched on the test's thread, and closed on whichever
  // thread the test closes it on: one at a time.
  std::mutex windowMutex;
  std::optional<testsupport::X11TestWindow> window;
  uint32_t windowId = 0;
  std::shared_ptr<HeldAtStart> source = std::make_shared<HeldAtStart>();
  std::shared_ptr<cast::KRVirtualDisplayManager> extended;
  uint32_t tick = 0;
  foundation::TimePoint changedAt{};
  // What shares the desk ends before the desk goes (a test that stops early leaves a share of it).
  std::function<void()> beforeItGoes;
  ~SwitchDesk() {
    if (beforeItGoes) beforeItGoes();
  }
  std::string error;

  // `roomForExtended`: the screen is wider than the main display by an extended display's width.
  bool start(bool roomForExtended) {
    xvfb.emplace();
    if (!xvfb->startOwn(roomForExtended ? "2560x1080" : "640x480", {}, /*exportDisplay=*/false)) {
      error = xvfb->error();
      return false;
    }
    if (roomForExtended) testsupport::setMonitor(xvfb->display(), "main", 0, 0, 640, 480, true);
    x.emplace(xvfb->display());
    painter.emplace(xvfb->display());
    painter->fill(painter->root(), 0, 0, 640, 480, 0xD03030);
    window.emplace(*x, 10, 10, 200, 100, "Minutes", "Editor");
    testsupport::setWindowPid(*x, window->id(), 999999);  // another program's: it may be shared
    window->map();
    window->fill(0x808080);
    windowId = uint32_t(window->id());
    source->x11 = capture::createX11CaptureProvider(xvfb->display());
    source->serverPid = xvfb->pid();
    extended = cast::KRVirtualDisplayManager::create(
        sys::createXRandrVirtualDisplayBackend(xvfb->display()));
    return source->x11 != nullptr;
  }
  void closeWindow() {
    std::lock_guard lock(windowMutex);
    window.reset();
  }
  // One change on each source for each step of the virtual clock, as a screen in use changes
  // while time passes. Wait loops ask on every look: a change on each look kept a capture at its
  // full rate for as long as a loaded machine took over a step, so the step's real work grew
  // with it and never settled.
  void changes() {
    const foundation::TimePoint now = foundation::now();
    if (tick > 0 && now == changedAt) return;
    changedAt = now;
    ++tick;
    painter->fill(painter->root(), 400, 200, 100, 100, tick % 2 ? 0xD03030 : 0xD03838);
    painter->fill(painter->root(), 1200, 500, 100, 100, tick % 2 ? 0x3030D0 : 0x3838D0);
    {
      std::lock_guard lock(windowMutex);
      if (window) window->fill(tick % 2 ? 0x808080 : 0x888888);
    }
    source->changed();
  }
};

class SharePanelSwitch : public SharePanelTruth {
 protected:
  // Shares the desk's main display (or its window) until its pictures flow.
  void shareTheDisplay(SwitchDesk& desk, bool window = false) {
    useDesk(desk);
    connect(false, desk.source);
    if (HasFatalFailure()) return;
    screen_->setShareSourcePreviewMaker([this, x11 = desk.source->x11] {
      return cast::KRScreenPreviewSourceFactory::previewSourceForCurrentSystem(
          cast::PreviewSourceEnvironment::live(x11, connection_));
    });
    connection_->setCastSourceType(window ? 2 : 0);
    if (window) connection_->setCastWindowID(desk.windowId);
    share();
    if (HasFatalFailure()) return;
    const int width = window ? SwitchDesk::kWindow : SwitchDesk::kMain;
    ASSERT_LT(runFor(20,
                     [&] {
                       desk.changes();
                       return badge() == sharing() && newestWidth() == width;
                     }),
              20)
        << badge();
  }
  // Switch Source on the sharing panel, the tab, the window (once the picker lists it).
  void chooseAnotherSource(SwitchDesk& desk, int64_t tab) {
    panel().castActiveSwitchSourceButton()->click();
    ASSERT_TRUE(screen_->connectSucceed_isShareSourcePanelVisible());
    auto& picker = *screen_->shareSourcePanel();
    picker.shareSourceTabButton(tab)->click();
    if (tab != session::ShareSourcePicker::Window) return;
    ASSERT_TRUE(RunLoop::runUntil(
        [&] {
          for (const auto& card : picker.picker().cards())
            if (card.windowID == desk.windowId) return true;
          return false;
        },
        kRealWait))
        << "the picker never listed the window";
    picker.picker().selectWindow(desk.windowId);
  }
  void pressStart() { screen_->shareSourcePanel()->shareSourceStartButton()->click(); }
  // The desk's extended display is the one a share makes, on the desk's X server.
  void useDesk(SwitchDesk& desk) {
    desk.beforeItGoes = [this] { endTheShareOfADesk(); };
    virtualDisplays = desk.extended.get();
    extendedServer = desk.xvfb->pid();
  }
  // A desk (its X server, its extended display) going: a share of it still there (a test that
  // stopped early) is ended first.
  void endTheShareOfADesk() {
    if (screen_) disconnect();
    virtualDisplays = nullptr;
    extendedServer = 0;
  }
  // The receiver's silence is heard by the direct-cast heartbeat (no moderator mode).
  void hearSilenceByDirectCast() {
    krlink::KorviaGlobal::setTovyAtvVersion(0);
    direct_ = std::make_unique<fakerx::FakeDirectCast>(host_, 0);
    direct_->setAnswerHeartbeats(true);
    ASSERT_TRUE(direct_->start());
  }
  // The picker says why the share was not switched (or that the window chosen is gone).
  bool saysWhy() {
    return picker().shareSourceWindowClosedLabel()->isVisibleTo(picker().shareSourcePanel());
  }
  session::ShareSourcePanel& picker() { return *screen_->shareSourcePanel(); }
  // The width of what the receiver shows now: the newest picture of the newest connection that
  // has given one (a slow receiver may still decode what an ended session's connection held).
  int newestWidth() {
    const auto shapes = rx_->video().pictureShapes();
    int connection = -1, width = 0;
    for (const auto& p : shapes) {
      if (p.width == 150 || p.connection < connection) continue;  // 150 x 150: a window off screen
      connection = p.connection;
      width = p.width;
    }
    return width;
  }
  // The widths of the pictures the receiver decoded from the index `from` on, each once in a row.
  std::vector<int> widthsFrom(size_t from) {
    std::vector<int> widths;
    for (const auto& p : rx_->video().pictureShapes(from)) {
      if (p.width == 150) continue;
      if (widths.empty() || widths.back() != p.width) widths.push_back(p.width);
    }
    return widths;
  }
  // The same for each connection of the receiver (by its number, in the order it was accepted):
  // the order of pictures on one connection is the order they were sent in.
  std::map<int, std::vector<int>> widthsByConnectionFrom(size_t from) {
    std::map<int, std::vector<int>> widths;
    for (const auto& p : rx_->video().pictureShapes(from)) {
      if (p.width == 150) continue;
      auto& on = widths[p.connection];
      if (on.empty() || on.back() != p.width) on.push_back(p.width);
    }
    return widths;
  }
  // The share as it stood before a switch.
  struct ShareBefore {
    size_t teardowns, setups;
    int remoteClosed;
    int clock;
    size_t pictures;
    int connections;  // video connections the receiver had accepted
  };
  ShareBefore shareBefore() {
    return {rx_->count("TEARDOWN"),      rx_->count("SETUP video"),
            rx_->remoteClosed(),         seconds(clock()),
            rx_->video().pictureCount(), rx_->video().connectionsAccepted()};
  }
  // The share goes on as it was before a switch that did not happen: what the picker says of
  // it, and the sharing panel it goes back to.
  void theShareGoesOn(SwitchDesk& desk, const ShareBefore& before, bool paused) {
    EXPECT_EQ(warning(), "") << warningText();
    EXPECT_EQ(rx_->count("TEARDOWN"), before.teardowns) << "the running share was stopped";
    EXPECT_EQ(rx_->count("SETUP video"), before.setups);
    EXPECT_EQ(rx_->remoteClosed(), before.remoteClosed) << "its remote control was closed";
    EXPECT_TRUE(krlink::KorviaGlobal::getIsCasting());
    EXPECT_TRUE(sharing_->systemChanges().outputSwitched) << "the share's sound went";
    EXPECT_EQ(krlink::KorviaGlobal::getIsPauseCast(), paused);
    EXPECT_EQ(connection_->castSourceType(), 0);
    EXPECT_EQ(picker().shareSourceRunningShareBadge()->text().toStdString(),
              paused ? ui::L("CastActive_PausedBadge") : sharing());
    EXPECT_EQ(
        picker().shareSourceRunningShareLabel()->text().toStdString(),
        ui::Localization::format("ShareSource_RunningShareFormat", {ui::L("CastActive_Screen1")}));
    // Back to the sharing panel by the same source: its clock ran on, its pictures go on.
    picker().shareSourceTabButton(session::ShareSourcePicker::Display)->click();
    pressStart();
    ASSERT_TRUE(panel().connectSucceed_isCastActiveUIVisible());
    EXPECT_EQ(panel().castActiveSourceLabel()->text().toStdString(), ui::L("CastActive_Screen1"));
    if (paused) {
      EXPECT_EQ(badge(), ui::L("CastActive_PausedBadge"));
      EXPECT_EQ(rx_->video().pictureCount(), before.pictures) << "a picture left while paused";
      panel().castActivePauseButton()->click();
    }
    const size_t now = rx_->video().pictureCount();
    EXPECT_LT(runFor(20,
                     [&] {
                       desk.changes();
                       return rx_->video().pictureCount() > now + 2 && badge() == sharing();
                     }),
              20)
        << badge();
    EXPECT_GT(seconds(clock()), before.clock);
    EXPECT_EQ(widthsFrom(0), std::vector<int>{SwitchDesk::kMain}) << "not only the display shown";
  }
};

// Switch Source over a running share of the display, to a window of another program on a private
// X server, the window closing at each point of the switch that matters, held there by the test.
// Until the window's capture runs, the switch keeps the share it had: the receiver's session goes
// on (no TEARDOWN) with pictures of the display, its remote control and sound stay, the user's
// pause holds, the picker says Sharing with the display, its clock runs on, and the picker says
// the window is no longer open, as it does for a window that closed before Start. Once the
// window's capture runs it is the share, and its window closing ends it as a closed window's
// share ends, never showing the display instead.
TEST_F(SharePanelSwitch, AWindowThatClosesAsTheShareSwitchesToItLeavesTheShareAsItWas) {
  enum class Closes { AsItsCaptureLooksForIt, OnceItsCaptureRunsBeforeItsFirstPicture, After };
  struct Row {
    const char* name;
    Closes closes;
    bool paused;
  };
  const Row rows[] = {
      {"as the new capture looks for the window", Closes::AsItsCaptureLooksForIt, false},
      {"the same, the share paused", Closes::AsItsCaptureLooksForIt, true},
      {"once the window's capture runs, before its first picture",
       Closes::OnceItsCaptureRunsBeforeItsFirstPicture, false},
      {"after the switch, the window shared", Closes::After, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SwitchDesk desk;
    if (!desk.start(false)) GTEST_SKIP() << "no Xvfb: " << desk.error;
    shareTheDisplay(desk);
    if (HasFatalFailure()) return;
    if (row.paused) {
      panel().castActivePauseButton()->click();
      ASSERT_TRUE(krlink::KorviaGlobal::getIsPauseCast());
    }
    runFor(2, [] { return false; });
    const ShareBefore before = shareBefore();
    chooseAnotherSource(desk, session::ShareSourcePicker::Window);
    if (HasFatalFailure()) return;
    if (row.closes == Closes::AsItsCaptureLooksForIt)
      desk.source->atStart = [&] { desk.closeWindow(); };
    if (row.closes == Closes::OnceItsCaptureRunsBeforeItsFirstPicture) desk.source->hold = true;
    pressStart();
    if (row.closes == Closes::OnceItsCaptureRunsBeforeItsFirstPicture) {
      ASSERT_LT(runFor(20, [&] { return desk.source->heldCaptureRuns(); }), 20)
          << "the window's capture never ran";
      desk.closeWindow();
    }

    if (row.closes == Closes::After) {
      // The window is the share: its pictures reach the receiver, the panel names it.
      ASSERT_LT(runFor(20,
                       [&] {
                         desk.changes();
                         return newestWidth() == SwitchDesk::kWindow;
                       }),
                20)
          << "the window's pictures never came";
      EXPECT_TRUE(panel().connectSucceed_isCastActiveUIVisible());
      EXPECT_EQ(panel().castActiveSourceLabel()->text().toStdString(), "Minutes");
      desk.closeWindow();
      EXPECT_LT(runFor(20,
                       [&] {
                         desk.changes();
                         return !panel().connectSucceed_isCastActiveUIVisible();
                       }),
                20);
      EXPECT_EQ(warning(), "cast_captureFailed");
      EXPECT_EQ(warningText(), ui::L("Cast_CaptureWindowClosed"));
      EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
      // Once the window's first picture came, the display never did again.
      EXPECT_EQ(widthsFrom(0), (std::vector<int>{SwitchDesk::kMain, SwitchDesk::kWindow}));
      disconnect();
      continue;
    }

    // The switch did not happen, and the picker says why.
    EXPECT_LT(runFor(20,
                     [&] {
                       desk.changes();
                       return picker().picker().closedWindow().has_value() || !warning().empty();
                     }),
              20);
    if (!screen_->connectSucceed_isShareSourcePanelVisible()) {
      ADD_FAILURE() << "the picker is gone: the share did not go on (" << warningText() << ")";
      disconnect();
      continue;
    }
    EXPECT_TRUE(saysWhy());
    EXPECT_EQ(picker().shareSourceWindowClosedLabel()->text().toStdString(),
              ui::Localization::format("ShareSource_WindowClosedFormat", {"Minutes"}));
    theShareGoesOn(desk, before, row.paused);
    disconnect();
  }
}

// The other ways a switch can fail to bring its new source: the extended display cannot be added
// (the X screen has no room for it), or it is gone when its capture looks for it. The share goes
// on as it was, the picker says why, and no extended display is left behind. On Wayland the
// extended display cannot be added either (no back end), and the picker has no other source to
// switch to (no windows, one display): the first row is what a switch there meets.
TEST_F(SharePanelSwitch, AnExtendedDisplayThatCannotBeSharedLeavesTheShareAsItWas) {
  struct Row {
    const char* name;
    bool room;
    bool goneWhenLookedFor;
    const char* said;
  };
  const Row rows[] = {
      {"no room for the extended display", false, false, "ShareSource_SwitchNoExtendedDisplay"},
      {"the extended display gone as its capture looks", true, true, "ShareSource_SwitchNoDisplay"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SwitchDesk desk;
    if (!desk.start(row.room)) GTEST_SKIP() << "no Xvfb: " << desk.error;
    shareTheDisplay(desk);
    if (HasFatalFailure()) return;
    runFor(2, [] { return false; });
    const ShareBefore before = shareBefore();
    chooseAnotherSource(desk, session::ShareSourcePicker::Extend);
    if (row.goneWhenLookedFor)
      desk.source->beforeListing = [&] {
        desk.extended->cleanupVirtualDisplay();
        desk.extended->waitUntilIdle();
      };
    pressStart();
    EXPECT_LT(runFor(20,
                     [&] {
                       desk.changes();
                       return saysWhy() || !warning().empty() ||
                              !screen_->connectSucceed_isShareSourcePanelVisible();
                     }),
              20);
    if (!screen_->connectSucceed_isShareSourcePanelVisible()) {
      ADD_FAILURE() << "the picker is gone: the share did not go on (" << warningText() << ")";
      disconnect();
      continue;
    }
    EXPECT_EQ(picker().shareSourceWindowClosedLabel()->text().toStdString(), ui::L(row.said));
    desk.extended->waitUntilIdle();
    EXPECT_EQ(desk.extended->getVirtualExtendDisplayId(), 0u) << "an extended display was left";
    theShareGoesOn(desk, before, false);
    disconnect();
  }
}

// A share of the extended display shows that display or nothing: never the main display in its
// place. A fresh start whose extended display cannot be added (no room on the X screen) is
// refused and says why; one whose display is gone (removed by another program) when its capture
// looks for it ends at the receiver and says why. A running share whose display is removed ends
// with a word: after its capture lost its source, or when a re-cast (the receiver silent and back)
// looks for it. The receiver never gets a picture of the main display, and no extended display
// is left behind.
TEST_F(SharePanelSwitch, AnExtendedDisplayShareWithoutItsDisplayShowsNothingElseAndSaysWhy) {
  enum class Gone { NoRoom, AsTheStartLooks, WhileShared, AsTheReCastLooks };
  struct Row {
    const char* name;
    Gone gone;
    const char* said;
  };
  const Row rows[] = {
      {"a fresh start, no room for the extended display", Gone::NoRoom, "Cast_NoExtendedDisplay"},
      {"a fresh start, the display removed as its capture looks", Gone::AsTheStartLooks,
       "Cast_CaptureNoDisplay"},
      {"the display removed while shared", Gone::WhileShared, "Cast_CaptureStopped"},
      {"the display removed as the re-cast looks", Gone::AsTheReCastLooks, "Cast_CaptureStopped"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SwitchDesk desk;
    if (!desk.start(row.gone != Gone::NoRoom)) GTEST_SKIP() << "no Xvfb: " << desk.error;
    useDesk(desk);
    if (row.gone == Gone::AsTheReCastLooks) hearSilenceByDirectCast();
    if (HasFatalFailure()) return;
    connect(false, desk.source);
    if (HasFatalFailure()) return;
    const auto removeTheDisplay = [&] {
      testsupport::deleteMonitor(desk.xvfb->display(), "Korvia Virtual Display");
    };
    if (row.gone == Gone::AsTheStartLooks) desk.source->beforeListing = removeTheDisplay;
    screen_->connectSucceed_shareScreenTapped();
    ASSERT_TRUE(screen_->connectSucceed_isShareSourcePanelVisible());
    picker().shareSourceTabButton(session::ShareSourcePicker::Extend)->click();
    pressStart();
    // The main display is red; the extended display black but for a blue block.
    const auto noMainDisplay = [&] {
      for (const auto& p : rx_->video().pictures())
        if (p.width == SwitchDesk::kMain || redness(p) > 150) return false;
      return true;
    };
    if (row.gone == Gone::WhileShared || row.gone == Gone::AsTheReCastLooks) {
      ASSERT_LT(runFor(20,
                       [&] {
                         desk.changes();
                         return panel().connectSucceed_isCastActiveUIVisible() &&
                                badge() == sharing() && newestWidth() == SwitchDesk::kExtended;
                       }),
                20)
          << "the extended display's pictures never came: " << warningText();
      if (row.gone == Gone::WhileShared) {
        removeTheDisplay();
        // The capture looks for its display on its own clock.
        ASSERT_TRUE(RunLoop::runUntil([&] { return !stream->isStreaming(); }, kRealWait))
            << "the capture never lost its display";
      } else {
        silence(true);
        ASSERT_LE(runFor(12, [&] { return badge() == notAnswering(); }), 8) << badge();
        desk.source->beforeListing = removeTheDisplay;
        silence(false);
      }
    }
    EXPECT_LT(runFor(30,
                     [&] {
                       desk.changes();
                       return !warning().empty();
                     }),
              30)
        << "nothing was said; the receiver got " << rx_->video().pictureCount() << " pictures";
    EXPECT_EQ(warning(), "cast_captureFailed");
    EXPECT_EQ(warningText(), ui::L(row.said));
    EXPECT_FALSE(panel().connectSucceed_isCastActiveUIVisible());
    EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
    // The receiver's last session ends (its TEARDOWN on the way).
    EXPECT_TRUE(RunLoop::runUntil(
        [&] {
          const auto methods = rx_->methods();
          const auto setUp = std::find(methods.rbegin(), methods.rend(), "SETUP video");
          return setUp == methods.rend() || std::find(methods.rbegin(), setUp, "TEARDOWN") != setUp;
        },
        kRealWait))
        << "the receiver's session was kept";
    EXPECT_TRUE(noMainDisplay()) << "the main display reached the receiver";
    if (row.gone == Gone::NoRoom || row.gone == Gone::AsTheStartLooks) {
      EXPECT_EQ(rx_->video().pictureCount(), 0u);
    }
    desk.extended->waitUntilIdle();
    EXPECT_EQ(desk.extended->getVirtualExtendDisplayId(), 0u) << "an extended display was left";
    disconnect();
  }
}

// The receiver's sessions are made again when a switch goes to or from the extended display (a
// video SETUP says which it shows). A receiver that does not take the new set-up (it closes the
// connection) ends the share, and the page says why; nothing of the share is left.
TEST_F(SharePanelSwitch, AReceiverThatRefusesTheNewSourcesSetUpEndsTheShareWithAWord) {
  struct Row {
    const char* name;
    bool fromExtended;
  };
  for (const Row row : {Row{"to the extended display", false},
                        Row{"from the extended display to the display", true}}) {
    SCOPED_TRACE(row.name);
    SwitchDesk desk;
    if (!desk.start(true)) GTEST_SKIP() << "no Xvfb: " << desk.error;
    shareTheDisplay(desk);
    if (HasFatalFailure()) return;
    const auto switchTo = [&](int64_t tab) {
      chooseAnotherSource(desk, tab);
      pressStart();
      return runFor(20, [&] {
        desk.changes();
        return !screen_->connectSucceed_isShareSourcePanelVisible() || !warning().empty();
      });
    };
    if (row.fromExtended) {
      ASSERT_LT(switchTo(session::ShareSourcePicker::Extend), 20);
      ASSERT_LT(runFor(20,
                       [&] {
                         desk.changes();
                         return badge() == sharing() && newestWidth() == SwitchDesk::kExtended;
                       }),
                20)
          << badge();
    }
    rx_->setRefuseVideoSetups(true);
    const size_t setups = rx_->count("SETUP video");
    switchTo(row.fromExtended ? session::ShareSourcePicker::Display
                              : session::ShareSourcePicker::Extend);
    EXPECT_LT(runFor(20,
                     [&] {
                       desk.changes();
                       return !warning().empty();
                     }),
              20)
        << "nothing was said";
    EXPECT_GT(rx_->count("SETUP video"), setups) << "no new set-up was asked";
    EXPECT_EQ(warning(), "cast_startFailed");
    EXPECT_EQ(warningText(), ui::L("Cast_SwitchRefused"));
    EXPECT_FALSE(panel().connectSucceed_isCastActiveUIVisible());
    EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
    desk.extended->waitUntilIdle();
    EXPECT_EQ(desk.extended->getVirtualExtendDisplayId(), 0u) << "an extended display was left";
    rx_->setRefuseVideoSetups(false);
    disconnect();
  }
}

// A switch to the extended display that a re-cast ends (the receiver silent, and back) leaves the
// share on the source it had; the extended display made for it goes at once, not with the share.
TEST_F(SharePanelSwitch, AnExtendedDisplayMadeForASwitchThatEndedGoesAtOnce) {
  hearSilenceByDirectCast();
  if (HasFatalFailure()) return;
  SwitchDesk desk;
  if (!desk.start(true)) GTEST_SKIP() << "no Xvfb: " << desk.error;
  shareTheDisplay(desk);
  if (HasFatalFailure()) return;
  chooseAnotherSource(desk, session::ShareSourcePicker::Extend);
  // The extended display's capture runs but gives the share nothing yet: the switch waits.
  desk.source->hold = true;
  pressStart();
  ASSERT_LT(runFor(20, [&] { return desk.source->heldCaptureRuns(); }), 20)
      << "the extended display's capture never ran";
  ASSERT_TRUE(testsupport::hasMonitor(desk.xvfb->display(), "Korvia Virtual Display"));

  silence(true);
  ASSERT_LE(runFor(12, [&] { return badge() == notAnswering(); }), 8) << badge();
  desk.source->hold = false;
  silence(false);
  ASSERT_LT(runFor(30,
                   [&] {
                     desk.changes();
                     return badge() == sharing() && connection_->castSourceType() == 0 &&
                            newestWidth() == SwitchDesk::kMain;
                   }),
            30)
      << "the share did not come back on its display: " << badge();
  desk.extended->waitUntilIdle();
  EXPECT_EQ(desk.extended->getVirtualExtendDisplayId(), 0u);
  EXPECT_FALSE(testsupport::hasMonitor(desk.xvfb->display(), "Korvia Virtual Display"))
      << "the extended display made for the switch stays on the screen";
  disconnect();
}

// The test's own pictures (ChangedAtStart over the fake capture), with the extended display listed
// beside the main display once its manager has made it: the share's capture does not use the X
// server the extended display is made on.
struct FakeWithExtended : ChangedAtStart {
  cast::KRVirtualDisplayManager* extended = nullptr;
  void getShareableContent(capture::ShareableContentHandler handler) override {
    const uint32_t id = extended->getVirtualExtendDisplayId();
    ChangedAtStart::getShareableContent(
        [id, handler = std::move(handler)](auto content, auto error) mutable {
          if (content && id != 0)
            content->displays.push_back({id, "extended", {320, 0, 1920, 1080}, false});
          handler(std::move(content), std::move(error));
        });
  }
};

// An X server stopped (SIGSTOP) until the test lets it go on; a watch lets it go on by itself
// if the test's thread has not come to that point long after it should have (the window's
// thread held by a request to it), and says so.
class StoppedXServer {
 public:
  explicit StoppedXServer(pid_t pid) : pid_(pid) {
    // What the test does next meets it stopped.
    EXPECT_TRUE(testsupport::stopProcess(pid_)) << "the X server never stopped";
    watch_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      // Far above what the steps need on a loaded machine; only a held thread gets here.
      if (!resumed_.wait_for(lock, std::chrono::seconds(60), [this] { return let_; })) {
        held_ = true;
        ::kill(pid_, SIGCONT);
      }
    });
  }
  ~StoppedXServer() { resume(); }
  // Lets the server go on; whether the test's thread was held until the watch did it.
  bool resume() {
    {
      std::lock_guard lock(mutex_);
      let_ = true;
    }
    resumed_.notify_all();
    if (watch_.joinable()) watch_.join();
    ::kill(pid_, SIGCONT);
    return held_;
  }

 private:
  pid_t pid_;
  std::mutex mutex_;
  std::condition_variable resumed_;
  bool let_ = false;
  bool held_ = false;
  std::thread watch_;
};

// The extended display is made and removed on an X server of its own that stops answering at
// each step of a share of it (SIGSTOP): the window's thread is never held. A start shows that it
// waits (the picker's busy Start) and goes live once the server answers; a stop and a switch away
// from the extended display end at once, the display removed once the server answers; a re-cast
// (the receiver silent, and back) brings the share back without asking the server anything.
TEST_F(SharePanelSwitch, AnXServerThatStopsAnsweringHoldsNoPressOnTheExtendedDisplay) {
  enum class Step { Start, Stop, SwitchAway, ReCast };
  struct Row {
    const char* name;
    Step step;
  };
  const Row rows[] = {
      {"Start", Step::Start},
      {"Stop", Step::Stop},
      {"a switch to the display", Step::SwitchAway},
      {"a re-cast", Step::ReCast},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    hearSilenceByDirectCast();
    if (HasFatalFailure()) return;
    testsupport::PrivateXvfb xvfb;
    if (!xvfb.startOwn("2560x1080", {}, /*exportDisplay=*/false))
      GTEST_SKIP() << "no Xvfb: " << xvfb.error();
    testsupport::setMonitor(xvfb.display(), "main", 0, 0, 640, 480, true);
    auto extended = cast::KRVirtualDisplayManager::create(
        sys::createXRandrVirtualDisplayBackend(xvfb.display()));
    auto source = std::make_shared<FakeWithExtended>();
    source->x11 = provider;
    source->extended = extended.get();
    virtualDisplays = extended.get();
    extendedServer = xvfb.pid();
    const AtEnd endsFirst{[&] { endTheShareOfADesk(); }};
    connect(false, source);
    if (HasFatalFailure()) return;
    const auto live = [&](int width) {
      return panel().connectSucceed_isCastActiveUIVisible() && badge() == sharing() &&
             newestWidth() == width;
    };
    screen_->connectSucceed_shareScreenTapped();
    ASSERT_TRUE(screen_->connectSucceed_isShareSourcePanelVisible());
    picker().shareSourceTabButton(session::ShareSourcePicker::Extend)->click();
    std::optional<StoppedXServer> stopped;
    if (row.step == Step::Start) stopped.emplace(xvfb.pid());
    pressStart();
    if (row.step == Step::Start) {
      // Start waits, and shows it.
      runFor(3, [] { return false; });
      EXPECT_TRUE(screen_->connectSucceed_isShareSourcePanelVisible());
      EXPECT_TRUE(picker().picker().starting());
      EXPECT_TRUE(picker().picker().isAnimating());
      EXPECT_FALSE(picker().shareSourceStartButton()->isEnabled());
      EXPECT_FALSE(stopped->resume()) << "the window's thread was held";
    }
    ASSERT_LT(runFor(20, [&] { return live(1920); }), 20) << "the extended display never went live";

    if (row.step == Step::Stop) {
      stopped.emplace(xvfb.pid());
      panel().castActiveStopButton()->click();
      EXPECT_LT(runFor(10, [] { return !krlink::KorviaGlobal::getIsCasting(); }), 10);
      EXPECT_FALSE(panel().connectSucceed_isCastActiveUIVisible());
    } else if (row.step == Step::SwitchAway) {
      stopped.emplace(xvfb.pid());
      panel().castActiveSwitchSourceButton()->click();
      picker().shareSourceTabButton(session::ShareSourcePicker::Display)->click();
      pressStart();
      EXPECT_LT(runFor(20, [&] { return live(320); }), 20) << badge();
      EXPECT_EQ(panel().castActiveSourceLabel()->text().toStdString(), ui::L("CastActive_Screen1"));
    } else if (row.step == Step::ReCast) {
      silence(true);
      ASSERT_LE(runFor(12, [&] { return badge() == notAnswering(); }), 8) << badge();
      stopped.emplace(xvfb.pid());
      silence(false);
      const size_t pictures = rx_->video().pictureCount();
      EXPECT_LT(runFor(30,
                       [&] {
                         return live(1920) && rx_->video().pictureCount() > pictures &&
                                !sharing_->isRecasting();
                       }),
                30)
          << badge();
    }
    if (stopped) {
      EXPECT_FALSE(stopped->resume()) << "the window's thread was held";
    }
    extended->waitUntilIdle();
    const bool shown = row.step == Step::Start || row.step == Step::ReCast;
    EXPECT_EQ(extended->getVirtualExtendDisplayId() != 0, shown);
    EXPECT_EQ(testsupport::hasMonitor(xvfb.display(), "Korvia Virtual Display"), shown);
    disconnect();
    virtualDisplays = nullptr;
    direct_->stop();
    direct_.reset();
  }
}

// The X server the share's capture uses stops answering (SIGSTOP) as the share meets it: Stop, a
// switch whose new source takes the running one's place, a re-cast (the receiver silent, and
// back), the minimized-window watch of a window share, and a receiver's request for a new size
// (of a display, and of a window). Each is done while the server is stopped, and the window's
// thread is never held; the share goes on (or ends) as it would once the server answers.
TEST_F(SharePanelSwitch, AnXServerThatStopsAnsweringHoldsNoPressOnTheCapture) {
  enum class Step { Stop, Picker, Switch, ReCast, WindowWatch, SizeRequest };
  struct Row {
    const char* name;
    Step step;
    bool window;  // a window share, else a share of the display
  };
  const Row rows[] = {
      {"Stop", Step::Stop, false},
      {"Switch Source, the picker over the share", Step::Picker, false},
      {"a switch to a window", Step::Switch, false},
      {"a re-cast", Step::ReCast, false},
      {"the minimized-window watch", Step::WindowWatch, true},
      {"a receiver's new size for the display", Step::SizeRequest, false},
      {"a receiver's new size for the window", Step::SizeRequest, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    hearSilenceByDirectCast();
    if (HasFatalFailure()) return;
    SwitchDesk desk;
    if (!desk.start(false)) GTEST_SKIP() << "no Xvfb: " << desk.error;
    castingToSeveral = row.step != Step::SizeRequest;
    shareTheDisplay(desk, row.window);
    if (HasFatalFailure()) return;
    const int width = row.window ? SwitchDesk::kWindow : SwitchDesk::kMain;
    const auto live = [&](int w) {
      return panel().connectSucceed_isCastActiveUIVisible() && badge() == sharing() &&
             newestWidth() == w;
    };
    std::optional<StoppedXServer> stopped;
    bool listed = false;
    if (row.step == Step::Stop) {
      stopped.emplace(desk.xvfb->pid());
      panel().castActiveStopButton()->click();
      EXPECT_LT(runFor(10, [] { return !krlink::KorviaGlobal::getIsCasting(); }), 10);
      EXPECT_FALSE(panel().connectSucceed_isCastActiveUIVisible());
    } else if (row.step == Step::Picker) {
      // The picker opens over the share with the display's thumbnail, and Start on the same
      // source brings the sharing panel back.
      stopped.emplace(desk.xvfb->pid());
      panel().castActiveSwitchSourceButton()->click();
      ASSERT_TRUE(screen_->connectSucceed_isShareSourcePanelVisible());
      picker().shareSourceTabButton(session::ShareSourcePicker::Display)->click();
      runFor(2, [] { return false; });
      pressStart();
      EXPECT_TRUE(panel().connectSucceed_isCastActiveUIVisible());
    } else if (row.step == Step::Switch) {
      // The window's capture runs and keeps its first picture; the server stops, and that picture
      // is let through: the window takes the display's place, whose capture ends.
      chooseAnotherSource(desk, session::ShareSourcePicker::Window);
      if (HasFatalFailure()) return;
      desk.source->hold = true;
      pressStart();
      ASSERT_LT(runFor(20,
                       [&] {
                         desk.changes();
                         return desk.source->heldCaptureKeepsAPicture();
                       }),
                20)
          << "the window's capture never ran";
      desk.source->hold = false;
      stopped.emplace(desk.xvfb->pid());
      desk.source->letHeldCapturesThrough();
      EXPECT_LT(runFor(20, [&] { return connection_->castSourceType() == 2; }), 20)
          << "the window never took the display's place";
      EXPECT_EQ(panel().castActiveSourceLabel()->text().toStdString(), "Minutes");
    } else if (row.step == Step::ReCast) {
      // The server stops while the receiver is silent: the re-cast ends a capture that waits
      // for it, and its new capture looks for the display.
      stopped.emplace(desk.xvfb->pid());
      silence(true);
      ASSERT_LE(runFor(12, [&] { return badge() == notAnswering(); }), 8) << badge();
      desk.source->beforeListing = [&] { listed = true; };
      silence(false);
      EXPECT_LT(runFor(30, [&] { return listed; }), 30)
          << "the re-cast never looked for its display";
    } else if (row.step == Step::WindowWatch) {
      // The watch asks one look at a time. The server stops between two looks (a look it held
      // from before the stop would keep the watch from asking again), and the watch's next look
      // is one the stopped server holds.
      auto& source = *desk.source;
      int lookups = 0;
      ASSERT_TRUE(RunLoop::runUntil(
          [&] {
            lookups = source.windowLookups;
            return source.windowAnswers == lookups;
          },
          std::chrono::seconds(60)))
          << "a look at the window never came back";
      stopped.emplace(desk.xvfb->pid());
      const auto heldLook = [&] {
        const int asked = source.windowLookups;
        return asked > lookups && source.windowAnswers < asked;
      };
      // The watch looks on a tick of the clock, on a thread of its own: a tick at a time, each
      // waited for until its look is on its way, or until the last look's answer, which a tick
      // waits for before asking again, has reached the share.
      for (int tick = 0; tick < 5 && !heldLook(); ++tick) {
        const uint64_t readings = stream->sourceReadings();
        time.advance(foundation::milliseconds(400));
        RunLoop::runUntil([&] { return heldLook() || stream->sourceReadings() > readings; },
                          std::chrono::seconds(30));
      }
      EXPECT_TRUE(heldLook()) << "the watch never looked at the window";
      // Its ticks go on while the server holds that look.
      runFor(1, [] { return false; });
    } else {
      rx_->setOptionsBody(
          R"({"casting_win_width":800,"casting_win_height":600,"Framerate":15,"feature":1,)"
          R"("bitrate":1000000,"i-interval":500})");
      stopped.emplace(desk.xvfb->pid());
      EXPECT_LT(runFor(10, [&] { return stream->fps() == 15; }), 10)
          << "the receiver's request was not taken";
    }
    EXPECT_FALSE(stopped->resume()) << "the window's thread was held";
    // Once the server answers, the share goes on with what was asked of it meanwhile.
    if (row.step != Step::Stop) {
      const int now = row.step == Step::Switch ? SwitchDesk::kWindow : width;
      const size_t pictures = rx_->video().pictureCount();
      EXPECT_LT(runFor(30,
                       [&] {
                         desk.changes();
                         return live(now) && rx_->video().pictureCount() > pictures + 2;
                       }),
                30)
          << badge();
      if (row.step == Step::SizeRequest) {
        EXPECT_EQ(stream->fps(), 15);
      }
    }
    rx_->setOptionsBody("");
    disconnect();
    virtualDisplays = nullptr;
    direct_->stop();
    direct_.reset();
  }
}

// A switch that brings its new source, through each kind of source: display to window (the same
// receiver session), window to extended display and back to the display (the session made again,
// its set-up saying whether the receiver shows the extended display). Each time the receiver sees
// the old source until the new one's first picture and never again after it, nothing else in
// between; the panel names the new source and its clock runs on; the user's pause holds through a
// switch; the extended display is removed when the share leaves it.
TEST_F(SharePanelSwitch, ASwitchShowsTheOldSourceUntilTheNewOneAndNothingElse) {
  SwitchDesk desk;
  if (!desk.start(true)) GTEST_SKIP() << "no Xvfb: " << desk.error;
  shareTheDisplay(desk);
  if (HasFatalFailure()) return;
  struct Row {
    const char* name;
    int64_t tab;
    int from, to;
    bool paused;
    const char* named;   // the panel's source
    size_t newSessions;  // receiver sessions made for the new source
    bool extendedSetUp;  // the new session's set-up names the extended display
  };
  const std::string window = "Minutes";
  const Row rows[] = {
      {"display to window, paused", session::ShareSourcePicker::Window, SwitchDesk::kMain,
       SwitchDesk::kWindow, true, "Minutes", 0, false},
      {"window to extended display", session::ShareSourcePicker::Extend, SwitchDesk::kWindow,
       SwitchDesk::kExtended, false, "ShareSource_ExtendName", 1, true},
      {"extended display to display", session::ShareSourcePicker::Display, SwitchDesk::kExtended,
       SwitchDesk::kMain, false, "CastActive_Screen1", 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.paused) panel().castActivePauseButton()->click();
    runFor(2, [&] {
      desk.changes();
      return false;
    });
    const ShareBefore before = shareBefore();
    chooseAnotherSource(desk, row.tab);
    if (HasFatalFailure()) return;
    pressStart();
    ASSERT_LT(runFor(20,
                     [&] {
                       desk.changes();
                       return panel().connectSucceed_isCastActiveUIVisible();
                     }),
              20)
        << "the switch never ended";
    const std::string named = row.named == window ? window : ui::L(row.named);
    EXPECT_EQ(panel().castActiveSourceLabel()->text().toStdString(), named);
    if (row.paused) {
      EXPECT_EQ(badge(), ui::L("CastActive_PausedBadge"));
      runFor(2, [&] {
        desk.changes();
        return false;
      });
      EXPECT_EQ(rx_->video().pictureCount(), before.pictures) << "a picture left while paused";
      panel().castActivePauseButton()->click();
    }
    ASSERT_LT(runFor(20,
                     [&] {
                       desk.changes();
                       return newestWidth() == row.to && badge() == sharing();
                     }),
              20)
        << "the new source's pictures never came: " << badge();
    runFor(2, [&] {
      desk.changes();
      return false;
    });
    // On each connection, in the order sent: the old source, then the new one, nothing else; a
    // connection of a session made for the new source brings nothing but the new one. Between
    // connections the order is the receiver's own: one that decodes slowly is still at what the
    // ended session's connection held when the new session's pictures come.
    const std::vector<std::vector<int>> onAnEarlierConnection = {
        {row.from}, {row.to}, {row.from, row.to}};
    for (const auto& [connection, widths] : widthsByConnectionFrom(before.pictures)) {
      const bool madeForTheSwitch = connection >= before.connections;
      std::string seen;
      for (int w : widths) seen += " " + std::to_string(w);
      if (madeForTheSwitch) {
        EXPECT_EQ(widths, std::vector<int>{row.to})
            << "the new session's connection " << connection << " showed" << seen;
      } else {
        EXPECT_NE(std::find(onAnEarlierConnection.begin(), onAnEarlierConnection.end(), widths),
                  onAnEarlierConnection.end())
            << "connection " << connection << " showed" << seen
            << ": another source than the old one and then the new one";
      }
    }
    // A session made for the new source starts with its configuration and a key frame, however
    // many pictures leave before its connection's key frame is asked for.
    EXPECT_EQ(rx_->video().decodeErrors(), 0) << "the receiver was sent a picture it cannot decode";
    EXPECT_GE(seconds(clock()), before.clock + 2);
    EXPECT_EQ(rx_->count("TEARDOWN"), before.teardowns + row.newSessions);
    EXPECT_EQ(rx_->count("SETUP video"), before.setups + row.newSessions);
    if (row.newSessions) {
      const auto requests = rx_->requests();
      for (auto r = requests.rbegin(); r != requests.rend(); ++r) {
        if (r->method != "SETUP" || r->streamType() != 110) continue;
        EXPECT_EQ(r->plist->get("streams")->items[0].get("extend_screen") != nullptr,
                  row.extendedSetUp);
        break;
      }
    }
    desk.extended->waitUntilIdle();
    EXPECT_EQ(desk.extended->getVirtualExtendDisplayId() != 0, row.to == SwitchDesk::kExtended);
  }
  EXPECT_EQ(warning(), "");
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
  ASSERT_TRUE(RunLoop::runUntil([&] { return listPage_.handedBack; }, kRealWait));
  EXPECT_EQ(listPage_.endedBy, std::vector<std::string>{kName});
  EXPECT_TRUE(RunLoop::runUntil([&] { return rx_->count("TEARDOWN") >= 1; }, kRealWait));
  EXPECT_FALSE(panel().connectSucceed_isCastActiveUIVisible());
}

}  // namespace sharepaneltruth
