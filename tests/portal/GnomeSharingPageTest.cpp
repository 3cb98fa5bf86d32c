// The sharing page on a real GNOME desktop without a GPU: the connected screen with its real
// sharing, whose capture is Korvia's Wayland back end against the desktop's own portal, sharing
// to the fake receiver. The portal's dialog is answered with mutter's pointer, as a user would;
// what the page says is read off the page. Skipped, with the reason, where the desktop's
// programs are not installed.

#include <gtest/gtest.h>

#include <signal.h>

#include "platform/capture/PortalCaptureProvider.h"
#include "platform/portal/CastSession.h"
#include "portal/GnomeDesktop.h"
#include "session/SharePanelFixture.h"

namespace {

using foundation::RunLoop;
using gnometest::GnomeDesktop;
using gnometest::MutterHands;
using Answer = MutterHands::Answer;
using namespace std::chrono_literals;

class GnomeSharingPage : public sessiontest::SharePanelFixture {
 protected:
  GnomeSharingPage() : SharePanelFixture("127.0.48.2", "127.0.48.1") {}
  void TearDown() override {
    SharePanelFixture::TearDown();  // the share's portal session closes first
    hands.reset();
    desktop.reset();
  }

  // The desktop, and the page connected to the receiver with the Wayland back end as its
  // capture; `remoteControl`: whether the user lets the receiver control this computer.
  void start(bool remoteControl, bool refuseRemoteDesktop = false) {
    gnometest::startDesktop(desktop, hands, refuseRemoteDesktop);
    if (HasFatalFailure() || IsSkipped()) return;
    connect(false, std::make_shared<capture::PortalCaptureProvider>(
                       [remoteControl] { return remoteControl; }));
  }

  // Nothing of the share is left at the receiver: its session torn down, its connections
  // closed.
  bool receiverHoldsNoSession(size_t teardownsBefore) {
    return rx_->count("TEARDOWN") > teardownsBefore &&
           rx_->controlClosed() == rx_->controlAccepted();
  }

  // The user answers the desktop's dialog with the pointer until `done` holds on the page.
  // The hands look for the dialog for as long as the share waits for its answer (the share
  // gives up after its own time limit), however slowly a loaded desktop shows it; they stop
  // when the share ends without one, and the test then says what the page said.
  void answer(Answer how, const std::function<bool()>& done) {
    const auto shareOver = [&] { return !panel().connectSucceed_isCastActiveUIVisible(); };
    ASSERT_TRUE(gnometest::answerWhileRunning(*hands, how,
                                              watching([&] { return done() || shareOver(); }),
                                              gnometest::kStepBound + std::chrono::seconds(30)))
        << "badge: " << badge() << "\n"
        << desktop->logs();
    // An answer ends the share's start at once; what the page does then takes its own time.
    ASSERT_TRUE(RunLoop::runUntil(watching(done), gnometest::kStepBound))
        << "badge: " << badge() << (shareOver() ? " (the share ended)" : "") << ", warning: \""
        << warningText() << "\"\n"
        << desktop->logs();
  }

  // Until the panel has gone with the share, at most `limit` of real time (the desktop's own).
  bool panelGone(std::chrono::seconds limit = gnometest::kStepBound) {
    return RunLoop::runUntil(
        watching([&] { return !panel().connectSucceed_isCastActiveUIVisible(); }), limit);
  }

  // Until the receiver has decoded more than `before` pictures: it decodes on threads of its
  // own, and the page may say "Sharing" before the first picture is through.
  bool receiverGetsPictures(size_t before = 0, std::chrono::seconds limit = gnometest::kStepBound) {
    return RunLoop::runUntil(watching([&] { return rx_->video().pictureCount() > before; }), limit);
  }

  // A text the page shows (its toast included).
  bool pageShows(const std::string& text) {
    for (auto* label : screen_->view()->findChildren<QLabel*>())
      if (label->text().toStdString() == text) return true;
    return false;
  }

  // The warning the page shows, put away as the user would.
  void dismissWarning() {
    session::MasterControlWarnWindowController::sharedInteractionTipWindow().close();
    foundation::DispatchQueue::main().drain();
  }

  std::unique_ptr<GnomeDesktop> desktop;
  std::unique_ptr<MutterHands> hands;
};

// Cancel in the desktop's dialog. While the dialog is open the page says it waits for the
// desktop's permission and its clock stands; after Cancel the receiver holds no session, the
// page says the user did not allow it, and it never said "Sharing". The next share, answered,
// runs: "Sharing" with the first picture, and the clock.
TEST_F(GnomeSharingPage, CancelInTheDialogEndsTheShareAtTheReceiverAndSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(start(/*remoteControl=*/false));
  if (IsSkipped()) return;
  share();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(
      RunLoop::runUntil(watching([&] { return badge() == asking(); }), gnometest::kStepBound))
      << badge();
  EXPECT_EQ(panel().castActivePlaceholderLabel()->text().toStdString(),
            ui::L("CastActive_AskingDesktopHint"));
  runFor(3, watching([] { return false; }));
  EXPECT_EQ(badge(), asking());
  EXPECT_EQ(clock(), "00:00");

  answer(Answer::Cancel, [&] { return receiverHoldsNoSession(0); });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(panelGone());
  EXPECT_EQ(warning(), "cast_captureFailed");
  EXPECT_EQ(warningText(), ui::L("Cast_CaptureDeclined"));
  EXPECT_FALSE(saidSharing);
  EXPECT_EQ(rx_->video().pictureCount(), 0u);
  EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());

  dismissWarning();
  share();
  if (HasFatalFailure()) return;
  answer(Answer::Share, [&] { return badge() == sharing(); });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(receiverGetsPictures());
  runFor(2, [] { return false; });
  EXPECT_EQ(clock(), "00:02");
}

// The user lets the receiver control this computer, but the desktop refuses remote desktops
// (GNOME's portal lending its own to a compositor that is not mutter): the screen is shared all
// the same, and the page says that the receiver cannot control this computer in this share.
TEST_F(GnomeSharingPage, ARefusedRemoteDesktopSharesWithoutRemoteControlAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(start(/*remoteControl=*/true, /*refuseRemoteDesktop=*/true));
  if (IsSkipped()) return;
  share();
  if (HasFatalFailure()) return;
  answer(Answer::Share, [&] { return pageShows(ui::L("Cast_NoRemoteControlToast")); });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(
      RunLoop::runUntil(watching([&] { return badge() == sharing(); }), gnometest::kStepBound))
      << badge();
  EXPECT_TRUE(receiverGetsPictures());
  EXPECT_FALSE(portal::currentCastSession());  // nothing for remote control to post on
}

// The desktop's portal goes away: while its dialog is open, and while the screen is shared. Each
// time the page ends that share with a word of why, and the receiver holds no session; once
// the bus has started the portal again the next share works, and asks nothing where the portal
// remembered the choice.
TEST_F(GnomeSharingPage, APortalThatGoesAwayEndsTheShareWithAWordAndTheNextShareWorks) {
  ASSERT_NO_FATAL_FAILURE(start(/*remoteControl=*/false));
  if (IsSkipped()) return;
  // The portal, once the bus has started it and it has handed the dialog to its GNOME back end.
  auto killPortal = [&] {
    pid_t portal = 0;
    ASSERT_TRUE(RunLoop::runUntil(
        watching([&] {
          portal = desktop->ownerPid("org.freedesktop.portal.Desktop");
          return portal > 0 && desktop->ownerPid("org.freedesktop.impl.portal.desktop.gnome") > 0;
        }),
        gnometest::kStepBound));
    ::kill(portal, SIGKILL);  // a process the desktop's bus started for this test
  };

  // In the dialog.
  share();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(
      RunLoop::runUntil(watching([&] { return badge() == asking(); }), gnometest::kStepBound))
      << badge();
  ASSERT_NO_FATAL_FAILURE(killPortal());
  size_t teardowns = 0;
  EXPECT_TRUE(RunLoop::runUntil(watching([&] { return receiverHoldsNoSession(teardowns); }),
                                gnometest::kStepBound));
  EXPECT_TRUE(panelGone());
  EXPECT_EQ(warning(), "cast_captureFailed");
  EXPECT_EQ(warningText(), ui::L("Cast_CaptureFailed"));
  dismissWarning();

  // While shared.
  teardowns = rx_->count("TEARDOWN");
  share();
  if (HasFatalFailure()) return;
  answer(Answer::Share, [&] { return badge() == sharing(); });
  if (HasFatalFailure()) return;
  saidSharing = saidNotAnswering = false;
  ASSERT_NO_FATAL_FAILURE(killPortal());
  EXPECT_TRUE(RunLoop::runUntil(watching([&] { return receiverHoldsNoSession(teardowns); }),
                                gnometest::kStepBound));
  EXPECT_TRUE(panelGone());
  EXPECT_EQ(warning(), "cast_captureFailed");
  EXPECT_EQ(warningText(), ui::L("Cast_CaptureStopped"));
  EXPECT_FALSE(saidNotAnswering) << "the receiver answered all along";
  EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
  dismissWarning();

  // Remembered: the share starts with nobody at the dialog.
  const size_t pictures = rx_->video().pictureCount();
  share();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(RunLoop::runUntil([&] { return badge() == sharing(); }, gnometest::kStepBound))
      << badge() << "\n"
      << desktop->logs();
  EXPECT_TRUE(receiverGetsPictures(pictures));
}

// Switch Source pressed while the desktop's dialog is open. There only Pause and Stop are
// offered (nothing is captured yet, and the desktop decides what will be), and a press that comes
// all the same leaves the page as it is; once the user shares in the dialog the window shows the
// running share (Stop, Pause, "Sharing"), never the source picker with the share behind it.
TEST_F(GnomeSharingPage, SwitchSourceWhileTheDialogIsOpenLeavesTheRunningShareInView) {
  ASSERT_NO_FATAL_FAILURE(start(/*remoteControl=*/false));
  if (IsSkipped()) return;
  share();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(
      RunLoop::runUntil(watching([&] { return badge() == asking(); }), gnometest::kStepBound))
      << badge();
  QWidget* page = screen_->view();
  auto offered = [&](QPushButton* b) { return b->isVisibleTo(page); };
  QPushButton* notYet[] = {
      panel().castActiveShareAudioButton(), panel().castActiveFullScreenButton(),
      panel().castActiveSwitchSourceButton(), panel().castActiveCastMoreButton()};
  for (QPushButton* b : notYet)
    EXPECT_FALSE(offered(b)) << b->text().toStdString() << " offered while the dialog is open";
  EXPECT_TRUE(offered(panel().castActivePauseButton()));
  EXPECT_TRUE(offered(panel().castActiveStopButton()));
  EXPECT_NE(panel().castActiveSourceCaption()->text().toStdString(),
            ui::L("CastActive_SourceSection"))
      << "the card says \"Sharing\" before anything is shared";

  // The user presses Switch Source (a press on its way as the dialog came).
  panel().castActiveSwitchSourceButton()->click();
  foundation::DispatchQueue::main().drain();
  // ... and then shares in the dialog: the pictures reach the receiver.
  const auto pictures = [&] { return rx_->video().pictureCount() > 0; };
  ASSERT_TRUE(gnometest::answerWhileRunning(
      *hands, Answer::Share, [&] { return pictures() || !sharing_->isCast(); },
      gnometest::kStepBound + std::chrono::seconds(30)))
      << desktop->logs();
  ASSERT_TRUE(receiverGetsPictures()) << desktop->logs();

  EXPECT_FALSE(screen_->connectSucceed_isShareSourcePanelVisible())
      << "the source picker hides the running share";
  ASSERT_TRUE(panel().connectSucceed_isCastActiveUIVisible());
  EXPECT_TRUE(
      RunLoop::runUntil(watching([&] { return badge() == sharing(); }), gnometest::kStepBound))
      << badge();
  EXPECT_TRUE(offered(panel().castActiveStopButton()));
  EXPECT_TRUE(offered(panel().castActivePauseButton()));
  for (QPushButton* b : notYet) EXPECT_TRUE(offered(b)) << b->text().toStdString();
}

// Pause pressed while the desktop's dialog is open holds when the user then shares in it: the
// capture runs and the receiver takes the share, but not one picture reaches it, and the page
// says paused, never "Sharing", until Resume; then the pictures come.
TEST_F(GnomeSharingPage, PausePressedWhileTheDialogIsOpenHoldsWhenTheShareStarts) {
  ASSERT_NO_FATAL_FAILURE(start(/*remoteControl=*/false));
  if (IsSkipped()) return;
  share();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(
      RunLoop::runUntil(watching([&] { return badge() == asking(); }), gnometest::kStepBound))
      << badge();
  panel().castActivePauseButton()->click();
  EXPECT_EQ(panel().castActivePauseButton()->text().toStdString(),
            ui::L("CastActive_ResumeSharing"));

  // The share's start has its answer once the desktop's pictures reach the stream.
  answer(Answer::Share, [&] { return stream && stream->counters().networkSkips >= 1; });
  if (HasFatalFailure()) return;
  EXPECT_EQ(badge(), ui::L("CastActive_PausedBadge"));
  // The stream asks for a key frame of itself when nothing went out 2 s after its start (its
  // own timer: virtual time); the next picture of the moving pattern is held back all the same.
  // That picture comes when the desktop sends it, in real time, late on a loaded machine.
  EXPECT_LT(runFor(20, watching([&] {
                     return stream->counters().framesSent > 0 || stream->idrReq() == 1;
                   })),
            20)
      << desktop->logs();
  const int64_t skipsAtRequest = stream->counters().networkSkips;
  EXPECT_TRUE(RunLoop::runUntil(watching([&] {
                                  const auto counters = stream->counters();
                                  return counters.framesSent > 0 ||
                                         counters.networkSkips > skipsAtRequest;
                                }),
                                gnometest::kStepBound))
      << desktop->logs();
  EXPECT_EQ(stream->counters().framesSent, 0) << "a picture left while paused";
  EXPECT_EQ(rx_->video().pictureCount(), 0u);
  EXPECT_EQ(badge(), ui::L("CastActive_PausedBadge"));
  EXPECT_FALSE(saidSharing);
  EXPECT_EQ(clock(), "00:00");

  panel().castActivePauseButton()->click();
  EXPECT_TRUE(RunLoop::runUntil(
      watching([&] { return badge() == sharing() && rx_->video().pictureCount() > 0; }),
      gnometest::kStepBound))
      << badge();
}

}  // namespace
