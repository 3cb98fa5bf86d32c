// The share's own screens, the source picker and the sharing panel, drawn by a real X server
// (Qt's xcb platform under Xvfb), at 1x and at 2x, at their minimum size and maximised: each is
// checked for controls cut or lying over each other, texts that do not fit and text too faint,
// under the app's palette and under a dark desktop palette, and is kept as a picture under the
// build's test output. A binary of their own beside SessionScreensTest, as together the pictures
// at 2x took most of CTest's limit under the thread checker on two busy cores.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "cast/preview/KRScreenPreviewSource.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Toast.h"
#include "session/ConnectSucHomeScreen.h"
#include "session/ConnectSucceedCastActiveBriskoUI.h"
#include "session/ConnectSucceedViewController.h"
#include "session/SessionFakes.h"
#include "session/SessionScreens.h"
#include "session/ShareSourcePanel.h"
#include "session/ShareSourcePicker.h"
#include "session/SharingController.h"
#include "session/SlideImage.h"
#include "support/QuietSpawn.h"
#include "support/ScreenStates.h"

namespace {

using sessionscreens::pump;
using sessionscreens::SessionScreens;
using sessionscreens::shotName;
using testsupport::checkScreenStates;
using testsupport::joined;
using testsupport::States;

// A still picture of a slide, answered at once, for every thumbnail the pages ask for.
class SlideSource final : public cast::KRScreenPreviewSource {
 public:
  static media::RgbaImage slide() { return sessiontest::slideImage(); }
  void captureMainDisplayPreviewWithMaxPixelSize(double, cast::PreviewImageHandler h) override {
    h(slide());
  }
  void captureCastTargetDisplayPreviewWithMaxPixelSize(double,
                                                       cast::PreviewImageHandler h) override {
    h(slide());
  }
  void captureDisplayPreviewWithDisplayID(uint32_t, double, cast::PreviewImageHandler h) override {
    h(slide());
  }
  void invalidate() override {}
  void fetchShareableWindowsWithCompletion(cast::ShareableWindowsHandler done) override {
    done({});
  }
  void captureWindowPreviewWithWindowID(uint32_t, double, cast::PreviewImageHandler h) override {
    h(slide());
  }
};

TEST_F(SessionScreens, TheSourcePickerKeepsTheWindowAndFitsTheScreen) {
  session::ConnectSucceedViewController screen{session::SessionServices{}};
  QMainWindow& window = windowFor(screen.view());
  QRect before = window.geometry();
  screen.connectSucceed_showShareSourcePanel();
  ASSERT_TRUE(screen.connectSucceed_isShareSourcePanelVisible());
  pump();
  QRect area = window.screen()->availableGeometry();
  if (before.size() == QSize(960, 576)) {
    EXPECT_EQ(window.geometry(), before) << "opening the picker leaves the window as it was";
  } else {
    // A screen too small for the designed size: the window may take more of the room, never
    // less.
    EXPECT_GE(window.width(), before.width());
    EXPECT_GE(window.height(), before.height());
  }
  EXPECT_TRUE(area.contains(window.frameGeometry()))
      << testsupport::rectText(window.frameGeometry()) << " in " << testsupport::rectText(area);
  // The zoom lock holds the window at its size; the pictures show both ends all the same.
  time_.advanceSeconds(0.2);
  unlockSize();
  auto problems = checkScreenStates(&window, shotName("source-picker"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  // The Window tab with no other program's window on this X server: its empty state.
  screen.shareSourcePanel()->shareSourceTabButton(session::ShareSourcePicker::Window)->click();
  for (int i = 0; i < 50 && !screen.shareSourcePanel()->picker().noWindows(); ++i) pump();
  problems = checkScreenStates(&window, shotName("source-picker-no-windows"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  screen.connectSucceed_hideShareSourcePanel();
}

// A real program's window picked on the Window tab, then closed: its card goes, nothing is
// chosen in its place, Start is not offered and the picker names the window.
TEST_F(SessionScreens, TheSourcePickerAfterTheChosenWindowClosed) {
  const pid_t program = testsupport::spawnQuiet(
      {"xlogo", "-title", "Quarterly Plan", "-geometry", "360x240+600+300"});
  if (program <= 0) GTEST_SKIP() << "no xlogo here";
  auto ended = [program] {
    int status = 0;
    return ::waitpid(program, &status, WNOHANG) == program;
  };
  session::ConnectSucceedViewController screen{session::SessionServices{}};
  QMainWindow& window = windowFor(screen.view());
  screen.homeScreen()->toastArea()->hideAll();
  screen.connectSucceed_showShareSourcePanel();
  auto& picker = screen.shareSourcePanel()->picker();
  // The program's window is listed once it is mapped; the grid is made at each choice of tab.
  const auto start = std::chrono::steady_clock::now();
  while (picker.cards().empty()) {
    ASSERT_FALSE(ended()) << "xlogo ended before its window was listed";
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
    screen.shareSourcePanel()->shareSourceTabButton(session::ShareSourcePicker::Window)->click();
    // The grid is made once every thumbnail has answered (off this thread).
    while (picker.cards().empty() && !picker.noWindows()) {
      ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));
      pump();
    }
    if (picker.cards().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(picker.cards().size(), 1u);
  picker.selectWindow(picker.cards()[0].windowID);
  ::kill(program, SIGTERM);
  while (!ended()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The grid looks at the windows with its thumbnails, every 1.5 s, off this thread. The X
  // server destroys the window once it has read the closed connection, which may come after the
  // program is waited for: the ticks go on until the grid has seen it gone (or 2 minutes pass).
  const auto closed = std::chrono::steady_clock::now();
  while (!picker.closedWindow() &&
         std::chrono::steady_clock::now() - closed < std::chrono::minutes(2)) {
    time_.advanceSeconds(1.5);
    for (int j = 0; j < 20 && !picker.closedWindow(); ++j) {
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_TRUE(picker.closedWindow());
  EXPECT_EQ(*picker.closedWindow(), "Quarterly Plan");
  EXPECT_TRUE(picker.cards().empty());
  EXPECT_FALSE(screen.shareSourcePanel()->shareSourceWindowClosedLabel()->isHidden());
  unlockSize();
  auto problems = checkScreenStates(&window, shotName("source-picker-window-closed"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  screen.connectSucceed_hideShareSourcePanel();
}

// A program started while the Window tab shows: its window gets a card of its own at the next
// look (with the others' 1.5 s thumbnails), after the card already there, which neither moves
// nor is drawn anew; what was chosen stays chosen.
TEST_F(SessionScreens, TheSourcePickerAddsAWindowOpenedWhileItShows) {
  struct Program {
    pid_t pid;
    ~Program() {
      if (pid <= 0) return;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    bool ended() const {
      int status = 0;
      return ::waitpid(pid, &status, WNOHANG) == pid;
    }
  };
  Program first{testsupport::spawnQuiet(
      {"xlogo", "-title", "Quarterly Plan", "-geometry", "360x240+600+300"})};
  if (first.pid <= 0) GTEST_SKIP() << "no xlogo here";
  session::ConnectSucceedViewController screen{session::SessionServices{}};
  QMainWindow& window = windowFor(screen.view());
  screen.homeScreen()->toastArea()->hideAll();
  screen.connectSucceed_showShareSourcePanel();
  auto* panel = screen.shareSourcePanel();
  auto& picker = panel->picker();
  const auto start = std::chrono::steady_clock::now();
  const auto inTime = [&] {
    return std::chrono::steady_clock::now() - start < std::chrono::minutes(2);
  };
  while (picker.cards().empty()) {
    ASSERT_FALSE(first.ended()) << "xlogo ended before its window was listed";
    ASSERT_TRUE(inTime());
    panel->shareSourceTabButton(session::ShareSourcePicker::Window)->click();
    while (picker.cards().empty() && !picker.noWindows()) {
      ASSERT_TRUE(inTime());
      pump();
    }
    if (picker.cards().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(picker.cards().size(), 1u);
  const uint32_t chosen = picker.cards()[0].windowID;
  picker.selectWindow(chosen);
  ASSERT_EQ(panel->windowCards().size(), 1u);
  auto* chosenCard = panel->windowCards()[0];
  const QPoint chosenAt = chosenCard->mapTo(&window, QPoint(0, 0));

  Program second{testsupport::spawnQuiet(
      {"xlogo", "-title", "Budget Review", "-geometry", "300x200+100+100"})};
  ASSERT_GT(second.pid, 0);
  // The grid looks at the windows every 1.5 s, while the tab shows and nothing else happens.
  while (picker.cards().size() < 2) {
    ASSERT_FALSE(second.ended()) << "the second xlogo ended before its window was listed";
    ASSERT_TRUE(inTime()) << "no card for the window opened while the tab showed";
    time_.advanceSeconds(session::ShareSourcePicker::kPreviewInterval);
    for (int i = 0; i < 20 && picker.cards().size() < 2; ++i) pump();
  }
  ASSERT_EQ(picker.cards().size(), 2u);
  EXPECT_EQ(picker.cards()[0].windowID, chosen) << "the card already there comes first";
  EXPECT_EQ(picker.cards()[1].windowTitle, "Budget Review");
  EXPECT_TRUE(picker.cards()[1].image) << "the new card has its thumbnail";
  EXPECT_EQ(picker.selectedWindowID(), chosen);
  EXPECT_TRUE(picker.startEnabled());
  const auto views = panel->windowCards();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0], chosenCard) << "the chosen card was drawn anew";
  EXPECT_EQ(chosenCard->mapTo(&window, QPoint(0, 0)), chosenAt);
  EXPECT_TRUE(views[1]->isVisible());
  unlockSize();
  auto problems = checkScreenStates(&window, shotName("source-picker-window-opened"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  screen.connectSucceed_hideShareSourcePanel();
}

// The screens over a sharing engine held in one phase.
session::SessionServices phasedServices(session::SharePhase phase, bool soundWaiting = false) {
  auto sharing = std::make_shared<sessiontest::PhasedSharing>();
  sharing->phase = phase;
  sharing->soundWaiting = soundWaiting;
  sharing->mirroring = phase != session::SharePhase::Idle;
  session::SessionServices services;
  services.sharing = sharing;
  return services;
}

// Switch Source over a share whose pictures flow (X11): the picker says what is shared, how the
// share stands, and that it goes on while the user chooses.
TEST_F(SessionScreens, TheSourcePickerDuringAShare) {
  session::ConnectSucceedViewController screen{phasedServices(session::SharePhase::Live)};
  QMainWindow& window = windowFor(screen.view());
  screen.castActiveUI().setPreviewSourceMaker([] { return std::make_shared<SlideSource>(); });
  screen.homeScreen()->toastArea()->hideAll();  // the greeting has gone by then
  screen.startCastActiveUI();
  screen.castActiveUI().castActiveSwitchSourceButton()->click();
  ASSERT_TRUE(screen.connectSucceed_isShareSourcePanelVisible());
  ASSERT_TRUE(screen.shareSourcePanel()->shareSourceRunningShareView()->isVisible());
  time_.advanceSeconds(0.2);
  unlockSize();
  auto problems = checkScreenStates(&window, shotName("source-picker-during-share"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  // Start on another source did not switch the share (the longest of the words why): the
  // picker says so over the share that goes on.
  auto& panel = *screen.shareSourcePanel();
  panel.shareSourceTabButton(session::ShareSourcePicker::Extend)->click();
  panel.shareSourceStartButton()->click();
  ASSERT_TRUE(panel.picker().switching());
  screen.sourceSwitchEnded(session::SourceSwitch::Declined);
  ASSERT_FALSE(panel.shareSourceWindowClosedLabel()->isHidden());
  problems = checkScreenStates(&window, shotName("source-picker-switch-not-done"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  screen.connectSucceed_hideShareSourcePanel();
  screen.endCastActiveUI();
}

// A desktop that has no thumbnails to give (a Wayland session).
struct NoPictureSource : cast::KRScreenPreviewSource {
  void captureMainDisplayPreviewWithMaxPixelSize(double, cast::PreviewImageHandler) override {}
  void captureCastTargetDisplayPreviewWithMaxPixelSize(double, cast::PreviewImageHandler) override {
  }
  void captureDisplayPreviewWithDisplayID(uint32_t, double, cast::PreviewImageHandler) override {}
  void invalidate() override {}
  void fetchShareableWindowsWithCompletion(cast::ShareableWindowsHandler) override {}
  void captureWindowPreviewWithWindowID(uint32_t, double, cast::PreviewImageHandler) override {}
};

TEST_F(SessionScreens, TheSharingPanelWaitingForTheDesktop) {
  foundation::UserDefaults::standard().setString("KorviaMacClientName", "Alice's Laptop");
  session::ConnectSucceedViewController screen{phasedServices(session::SharePhase::AskingDesktop)};
  QMainWindow& window = windowFor(screen.view());
  auto& panel = screen.castActiveUI();
  panel.setPreviewSourceMaker([] { return std::make_shared<NoPictureSource>(); });
  screen.startCastActiveUI();
  time_.advanceSeconds(5);
  unlockSize();
  auto problems = checkScreenStates(&window, shotName("sharing-panel-asking-desktop"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  screen.endCastActiveUI();
}

TEST_F(SessionScreens, TheSharingPanelPausedBeforeItsFirstPicture) {
  foundation::UserDefaults::standard().setString("KorviaMacClientName", "Alice's Laptop");
  session::ConnectSucceedViewController screen{phasedServices(session::SharePhase::Capturing)};
  QMainWindow& window = windowFor(screen.view());
  auto& panel = screen.castActiveUI();
  panel.setPreviewSourceMaker([] { return std::make_shared<NoPictureSource>(); });
  screen.homeScreen()->toastArea()->hideAll();
  screen.startCastActiveUI();
  time_.advanceSeconds(1);
  ASSERT_TRUE(panel.castActivePlaceholderLabel()->isVisible());
  krlink::KorviaGlobal::setIsCasting(true);  // only a running share can pause
  krlink::KorviaGlobal::setIsPauseCast(true);
  panel.connectSucceed_updateCastActivePauseButton();
  ASSERT_EQ(panel.castActiveSharingBadgeLabel()->text(), ui::LQ("CastActive_PausedBadge"));
  ASSERT_TRUE(panel.castActivePausedMark()->isVisible());
  EXPECT_FALSE(panel.castActivePlaceholderLabel()->isVisible()) << "drawn under the veil";
  // Nothing has reached the receiver yet: the footer does not say it is shown there.
  EXPECT_EQ(panel.castActiveFooterDestLabel()->text(), QString());
  unlockSize();
  auto problems = checkScreenStates(&window, shotName("sharing-panel-paused-before-picture"));
  EXPECT_TRUE(problems.empty()) << joined(problems);

  krlink::KorviaGlobal::setIsPauseCast(false);
  panel.connectSucceed_updateCastActivePauseButton();
  EXPECT_FALSE(panel.castActivePausedMark()->isVisible());
  EXPECT_TRUE(panel.castActivePlaceholderLabel()->isVisible());
  problems = checkScreenStates(&window, shotName("sharing-panel-resumed-before-picture"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  krlink::KorviaGlobal::setIsCasting(false);
  screen.endCastActiveUI();
}

TEST_F(SessionScreens, TheSharingPanelWithItsToast) {
  foundation::UserDefaults::standard().setString("KorviaMacClientName", "Alice's Laptop");
  session::ConnectSucceedViewController screen{phasedServices(session::SharePhase::Live)};
  QMainWindow& window = windowFor(screen.view());
  auto& panel = screen.castActiveUI();
  panel.setPreviewSourceMaker([] { return std::make_shared<SlideSource>(); });
  screen.startCastActiveUI();
  time_.advanceSeconds(65.5);  // the first thumbnail, and a minute of sharing
  ASSERT_TRUE(panel.castActivePreviewPlaceholderView()->isHidden());
  unlockSize();
  screen.showToast("Cast_ToastDenied", "Board Room 4");
  auto problems = checkScreenStates(&window, shotName("sharing-panel"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
  // At the smallest size (on a 1080-line screen at 2x the toast leaves the panel short) the
  // three cards still stand apart.
  window.setGeometry(
      QRect(window.screen()->availableGeometry().topLeft(),
            window.minimumSize().isEmpty() ? window.minimumSizeHint() : window.minimumSize()));
  QApplication::processEvents();
  std::vector<QWidget*> cards;
  for (const char* section :
       {"CastActive_NameSection", "CastActive_SourceSection", "CastActive_DestSection"}) {
    cards.push_back(window.findChild<QWidget*>(QString("castActiveCard_") + section));
    ASSERT_TRUE(cards.back()) << section;
  }
  for (size_t i = 1; i < cards.size(); ++i) {
    const int gap = cards[i]->mapTo(&window, QPoint(0, 0)).y() -
                    cards[i - 1]->mapTo(&window, QPoint(0, cards[i - 1]->height())).y();
    EXPECT_GE(gap, 6) << "card " << i << " touches the one above it";
  }
  screen.homeScreen()->toastArea()->hideAll();
  screen.endCastActiveUI();
}

// The share runs without sound, its sound server not answering, or none running at all: Share
// Audio says so.
TEST_F(SessionScreens, TheSharingPanelWhileItsSoundWaits) {
  foundation::UserDefaults::standard().setString("KorviaMacClientName", "Alice's Laptop");
  for (const bool noServer : {false, true}) {
    auto services = phasedServices(session::SharePhase::Live, /*soundWaiting=*/!noServer);
    std::static_pointer_cast<sessiontest::PhasedSharing>(services.sharing)->soundMissing =
        noServer ? session::SoundUnavailable::NoServer : session::SoundUnavailable::No;
    session::ConnectSucceedViewController screen{services};
    QMainWindow& window = windowFor(screen.view());
    auto& panel = screen.castActiveUI();
    panel.setPreviewSourceMaker([] { return std::make_shared<SlideSource>(); });
    screen.homeScreen()->toastArea()->hideAll();
    screen.startCastActiveUI();
    time_.advanceSeconds(5.5);
    ASSERT_EQ(panel.castActiveShareAudioButton()->text(),
              ui::LQ(noServer ? "CastActive_ShareAudioNoServer" : "CastActive_ShareAudioWaiting"));
    unlockSize();
    auto problems = checkScreenStates(&window, shotName(noServer ? "sharing-panel-no-sound-server"
                                                                 : "sharing-panel-sound-waits"));
    EXPECT_TRUE(problems.empty()) << joined(problems);
    screen.endCastActiveUI();
  }
}

}  // namespace

int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
