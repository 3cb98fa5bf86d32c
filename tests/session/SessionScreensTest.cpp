// The connected session's pages and windows other than the share's own (the home page, the
// permission card, the casting panel, the dialogs and the floating bar) drawn by a real X server
// (Qt's xcb platform under Xvfb), at 1x and at 2x, at their minimum size and maximised (dialogs
// and the floating bar at their own size): each is checked for controls cut or lying over each
// other, texts that do not fit and text too faint, under the app's palette and under a dark
// desktop palette, and is kept as a picture under the build's test output. The source picker and
// the sharing panel are in SessionShareScreensTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "link/KorviaGlobal.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Toast.h"
#include "session/CastViewController.h"
#include "session/ConnectSucGlassCardView.h"
#include "session/ConnectSucHomeScreen.h"
#include "session/ConnectSucceedViewController.h"
#include "session/MasterControlRequestWindowController.h"
#include "session/MasterControlWarnWindowController.h"
#include "session/MirrorPermissionPanel.h"
#include "session/ReconnectingWindowController.h"
#include "session/SessionScreens.h"
#include "session/SharingController.h"
#include "session/TopFloatingBarController.h"
#include "support/ScreenStates.h"

namespace {

using sessionscreens::pump;
using sessionscreens::SessionScreens;
using sessionscreens::shotName;
using testsupport::checkScreenStates;
using testsupport::joined;
using testsupport::States;

// How far, in points, what a titled button of the floating bar draws (picture and title) lies
// off its middle, read from the bar's picture: ink is whatever differs clearly from the
// button's own background, taken at the top of its straight middle part.
double inkOffCentre(const QImage& image, QWidget* button) {
  const QRect area = testsupport::pixelArea(image, button);
  const double ratio = double(area.width()) / button->width();
  const QColor paper = image.pixelColor(area.left() + area.height() / 2, area.top() + 1);
  int left = area.right(), right = area.left();
  // Inside the rounded ends, where only the content is drawn.
  for (int y = area.top() + 2; y < area.bottom() - 1; ++y) {
    for (int x = area.left() + area.height() / 2; x < area.right() - area.height() / 2; ++x) {
      const QColor c = image.pixelColor(x, y);
      const int difference = std::abs(c.red() - paper.red()) + std::abs(c.green() - paper.green()) +
                             std::abs(c.blue() - paper.blue());
      if (difference < 150) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  if (right < left) return 1e9;  // nothing drawn
  return ((left + right) / 2.0 - area.center().x()) / ratio;
}

TEST_F(SessionScreens, TheHomePageWithItsToast) {
  session::ConnectSucceedViewController screen{session::SessionServices{}};
  QMainWindow& window = windowFor(screen.view());
  auto* home = screen.homeScreen();
  ASSERT_TRUE(home && home->isBuilt());
  ASSERT_EQ(home->toastArea()->shownTexts().size(), 1) << "the greeting is up";
  // The toast's row takes its room: the cards stay below it.
  QRect toast(home->toastArea()->mapTo(&window, QPoint(0, 0)), home->toastArea()->size());
  QRect card(home->statusCard()->mapTo(&window, QPoint(0, 0)), home->statusCard()->size());
  EXPECT_LE(toast.bottom(), card.top());
  auto problems = checkScreenStates(&window, shotName("connected-home"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  // Without the toast, and on a receiver without mirroring.
  home->toastArea()->hideAll();
  device_->unnSupportMirror = true;
  screen.connectSucceed_refreshBriskoMirrorVisibility();
  problems = checkScreenStates(&window, shotName("connected-home-no-mirror"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

// Where a colour is on the picture: the bounding box of the pixels close to it (empty when
// there are none), in the picture's pixels.
QRect whereColour(const QImage& image, const QColor& colour, const QRect& within) {
  QRect box;
  const QRect area = within.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) <
          24)
        box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

// The connected page stands still while its greeting leaves, some seconds after connecting: the
// Disconnect button, read off the screen, is where it was before, during and after, so a click
// aimed at it while the greeting goes lands on it.
TEST_F(SessionScreens, TheConnectedPageStandsStillWhileItsGreetingLeaves) {
  session::ConnectSucceedViewController screen{session::SessionServices{}};
  QMainWindow& window = windowFor(screen.view());
  auto* home = screen.homeScreen();
  ASSERT_TRUE(home && home->isBuilt());
  ASSERT_EQ(home->toastArea()->shownTexts().size(), 1) << "the greeting is up";
  const QColor red = ui::theme::color(ui::theme::Role::Danger);
  const QColor green = ui::theme::color(ui::theme::Role::Success);
  // The left half of the window holds the status card and its button; the greeting's green
  // lies across the top.
  auto leftHalf = [&](const QImage& i) { return QRect(0, 0, i.width() / 2, i.height()); };
  auto button = [&](const QImage& i) { return whereColour(i, red, leftHalf(i)); };
  auto greeting = [&](const QImage& i) {
    return !whereColour(i, green, QRect(0, 0, i.width(), i.height() / 8)).isEmpty();
  };
  QImage shown = testsupport::grabWhenDrawn(
      &window, [&](const QImage& i) { return greeting(i) && !button(i).isEmpty(); });
  ASSERT_FALSE(shown.isNull());
  const QRect before = button(shown);
  ASSERT_FALSE(before.isEmpty()) << "no Disconnect button on the screen";
  // Across the first 8 s, a step at a time: once the greeting has gone, its end on the screen is
  // waited for before the step is read.
  bool left = false;
  for (double t = 0.25; t <= 8.0; t += 0.25) {
    SCOPED_TRACE(t);
    time_.advanceSeconds(0.25);
    pump();
    const bool gone = home->toastArea()->shownTexts().isEmpty();
    QImage now = testsupport::grabWhenDrawn(
        &window, [&](const QImage& i) { return !button(i).isEmpty() && (!gone || !greeting(i)); });
    ASSERT_FALSE(now.isNull());
    left = left || (gone && !greeting(now));
    if (button(now) != before) {
      ADD_FAILURE() << "the Disconnect button moved: " << testsupport::rectText(button(now))
                    << ", was " << testsupport::rectText(before)
                    << (gone ? " (the greeting has gone)" : " (the greeting still shows)");
      break;
    }
  }
  EXPECT_TRUE(left) << "the greeting never left";
}

// A press made before a moderated receiver told its rules: the pressed card is busy and the
// status card says what it waits for; then the receiver leaves it unanswered and the page says so.
TEST_F(SessionScreens, TheHomePageWhileAPressWaitsForTheReceiver) {
  auto sharing =
      std::make_shared<session::SharingController>(session::SharingEnvironment{}, nullptr);
  session::SessionServices services;
  services.sharing = sharing;
  session::ConnectSucceedViewController screen{services};
  QMainWindow& window = windowFor(screen.view());
  // A moderated receiver whose rules have not come (no channel is opened for it here).
  krlink::KorviaGlobal::setIsSupportMasterCon(true);
  device_->stateAwaited = true;
  auto* home = screen.homeScreen();
  home->toastArea()->hideAll();
  screen.connectSucceed_shareScreenTapped();
  ASSERT_EQ(home->busyControl(), session::HeldPress::Share);
  auto problems = checkScreenStates(&window, shotName("connected-home-press-waiting"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  // The file-share button of the bottom bar waits the same way.
  sharing->fileShareModeratorRule();
  ASSERT_EQ(home->busyControl(), session::HeldPress::FileShare);
  problems = checkScreenStates(&window, shotName("connected-home-file-share-waiting"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  time_.advanceSeconds(session::ReceiverRulesWait::kSeconds);
  pump();
  ASSERT_FALSE(home->rulesWaitDismissButton()->isHidden()) << "the page never said it";
  problems = checkScreenStates(&window, shotName("connected-home-press-unanswered"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST_F(SessionScreens, ThePermissionCard) {
  device_->sendfileModel = 2;  // every share is asked for
  auto sharing =
      std::make_shared<session::SharingController>(session::SharingEnvironment{}, nullptr);
  session::SessionServices services;
  services.sharing = sharing;
  session::ConnectSucceedViewController screen{services};
  QMainWindow& window = windowFor(screen.view());
  krlink::KorviaGlobal::setIsSupportMasterCon(true);
  screen.connectSucceed_shareScreenTapped();
  auto* panel = screen.mirrorPermissionPanel();
  ASSERT_TRUE(panel->mirrorPermissionOverlay() && panel->mirrorPermissionOverlay()->isVisible());
  EXPECT_FALSE(screen.homeScreen()->statusCard()->isVisible()) << "replaced, not covered";
  auto problems = checkScreenStates(&window, shotName("permission-waiting"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  sharing->replyCastRequest(0);
  pump();
  problems = checkScreenStates(&window, shotName("permission-denied"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  panel->mirrorGoBackButton()->click();
}

TEST_F(SessionScreens, TheCastingPanelInTheWaitingRoom) {
  krlink::KorviaGlobal::setIsSupportMasterCon(true);
  krlink::KorviaGlobal::setByomState(0);
  session::CastViewEnvironment env;
  env.signalImageName = [] { return std::string("ic_signal_green"); };
  env.signalTooltip = [] { return std::string(); };
  session::CastViewController panel(env);
  panel.setWaitingRoom(true);
  QMainWindow& window = windowFor(panel.view());
  auto problems = checkScreenStates(&window, shotName("casting-panel-waiting-room"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  // The room camera on, its microphone waiting for the sound server.
  panel.setByomButtonImage("ic_camera_open", true);
  panel.setRoomMicrophoneWaits(true);
  problems = checkScreenStates(&window, shotName("casting-panel-microphone-waits"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

// The dialogs at their own size (shown by their controllers: a floating level gives the window a
// new native window, which the window grab does not follow), and the floating bar expanded and
// minimised.
TEST_F(SessionScreens, TheDialogsAndTheFloatingBar) {
  std::vector<std::string> problems;
  auto add = [&problems](std::vector<std::string> more) {
    problems.insert(problems.end(), more.begin(), more.end());
  };
  const testsupport::ScreenStateOptions asShown{.states = States::AsShown};

  auto& invitation = session::MasterControlRequestWindowController::sharedInteractionTipWindow();
  invitation.showWindow();
  invitation.setMessage(ui::Localization::format("Master_InviteCastText", {"Alice's Laptop"}));
  invitation.setConfirmIdentifier(session::MasterControlRequestWindowController::kInviteIdentifier);
  add(checkScreenStates(invitation.window(), shotName("invitation-dialog"), asShown));
  invitation.close();
  invitation.resetTitles();

  auto& warn = session::MasterControlWarnWindowController::sharedInteractionTipWindow();
  warn.showWindow();
  warn.setMessage(ui::L("Master_Forbid"));
  warn.setButton(ui::L("ConfirmButton"), "screens_test");
  add(checkScreenStates(warn.window(), shotName("moderator-warning"), asShown));
  warn.close();
  // What a share whose capture could not start says about the window or the display.
  for (auto [key, name] : {std::pair{"Cast_CaptureWindowGone", "capture-window-gone"},
                           std::pair{"Cast_CaptureNoDisplay", "capture-no-display"},
                           std::pair{"Cast_NoExtendedDisplay", "no-extended-display"},
                           std::pair{"Cast_SwitchRefused", "switch-refused"}}) {
    warn.showWindow();
    warn.setMessage(ui::L(key));
    warn.setButton(ui::L("ConfirmButton"), "screens_test");
    add(checkScreenStates(warn.window(), shotName(name), asShown));
    warn.close();
  }

  auto& reconnecting = session::ReconnectingWindowController::sharedReconnectingWindow();
  reconnecting.showWindow();
  reconnecting.showAttempt(2, "Board Room 4");
  add(checkScreenStates(reconnecting.window(), shotName("reconnecting-window"), asShown));
  reconnecting.close();

  session::TopFloatingBarController bar;
  bar.updateTimerString("12:34");
  bar.showBar();
  // Each titled button shows its picture beside its title, the two together in its middle, in
  // both of its states.
  auto centred = [&](const QImage& picture, const std::string& state) {
    for (session::TopBarButton* button :
         {bar.audioButton(), bar.fullScreenButton(), bar.sourceButton(), bar.pauseButton(),
          bar.stopButton()}) {
      EXPECT_LE(std::abs(inkOffCentre(picture, button)), 1.5)
          << state << ": " << button->titleLabel()->text().toStdString();
    }
  };
  QImage picture;
  testsupport::ScreenStateOptions kept = asShown;
  kept.picture = &picture;
  add(checkScreenStates(bar.window(), shotName("floating-bar"), kept));
  centred(picture, "audio on, full screen off, running");
  bar.updateAudioButtonState(false);
  bar.updateFullScreenButtonState(true);
  bar.updatePauseButtonState(true);
  add(checkScreenStates(bar.window(), shotName("floating-bar-other-states"), kept));
  centred(picture, "audio off, full screen on, paused");
  bar.updateAudioButtonState(true, true);
  add(checkScreenStates(bar.window(), shotName("floating-bar-sound-waits"), kept));
  centred(picture, "audio chosen, the sound waiting for its server");
  bar.updateAudioButtonState(true, false, session::SoundUnavailable::NoServer);
  add(checkScreenStates(bar.window(), shotName("floating-bar-no-sound-server"), kept));
  centred(picture, "audio chosen, no sound server");
  bar.onMinimizeClick();
  add(checkScreenStates(bar.window(), shotName("floating-bar-minimised"), asShown));
  bar.hideBar();
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

}  // namespace

int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
