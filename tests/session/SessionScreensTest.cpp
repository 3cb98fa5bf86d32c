// Every page and window of the connected session drawn by a real X server (Qt's xcb platform
// under Xvfb), at 1x and at 2x, at its minimum size and maximised (dialogs and the floating bar
// at their own size): each is checked for controls cut or lying over each other, texts that do
// not fit and text too faint, under the app's palette and under a dark desktop palette, and is
// kept as a picture under the build's test output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "cast/preview/KRScreenPreviewSource.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Toast.h"
#include "platform/ui/WindowPlacement.h"
#include "session/CastViewController.h"
#include "session/ConnectSucGlassCardView.h"
#include "session/ConnectSucHomeScreen.h"
#include "session/ConnectSucceedCastActiveBriskoUI.h"
#include "session/ConnectSucceedViewController.h"
#include "session/MasterControlRequestWindowController.h"
#include "session/MasterControlWarnWindowController.h"
#include "session/MirrorPermissionPanel.h"
#include "session/ReconnectingWindowController.h"
#include "session/SessionFakes.h"
#include "session/ShareSourcePanel.h"
#include "session/ShareSourcePicker.h"
#include "session/SharingController.h"
#include "session/SlideImage.h"
#include "session/TopFloatingBarController.h"
#include "shell/KorviaGlobalUI.h"
#include "support/QuietSpawn.h"
#include "support/ScreenStates.h"
#include "support/VirtualTime.h"

namespace {

using testsupport::checkScreenStates;
using testsupport::joined;
using testsupport::States;

// The pictures' names; a run on a screen of its own size says so in them.
std::string shotName(const std::string& base) {
  const char* screen = std::getenv("KORVIA_TEST_SCREEN");
  return screen && *screen ? base + "-on-" + screen : base;
}

void pump() {
  foundation::DispatchQueue::main().drain();
  QApplication::processEvents(QEventLoop::AllEvents, 10);
}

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

class SessionScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    krlink::KorviaGlobal::resetForTesting();
    krlink::KorviaGlobal::setTovyAtvVersion(1);  // no direct-cast socket in a screenshot
    krlink::KorviaGlobal::setWifiSsidSource([] { return std::optional<std::string>("Office"); });
    device_ = std::make_shared<krlink::Device>();
    device_->mHostIp = "192.168.10.24";
    device_->mDevicename = "Board Room 4";
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device_);
    korvia::KorviaGlobalUI::reset();
  }
  void TearDown() override {
    if (window_) window_->takeCentralWidget();
    korvia::KorviaGlobalUI::reset();
    window_.reset();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    pump();
    session::ShareSourcePicker::resetShownBeforeForTesting();
    krlink::KorviaGlobal::setWifiSsidSource(nullptr);
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(nullptr);
  }

  // The app's main window holding the page, placed as the app places it: 960 x 576 inside the
  // screen's available area, never larger than that area.
  QMainWindow& windowFor(QWidget* view) {
    window_ = std::make_unique<QMainWindow>();
    korvia::KorviaGlobalUI::setOnlyWindow(window_.get());
    korvia::KorviaGlobalUI::setContentView(view);
    ui::placeInAvailableGeometry(window_.get(), QSize(960, 576), QSize(960, 576));
    window_->show();
    pump();
    return *window_;
  }

  // A share locks the window at the size it had; the pictures show it at both ends all the same.
  void unlockSize() {
    window_->setMinimumSize(window_->minimumSize().boundedTo(QSize(960, 576)));
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }

  testsupport::VirtualTime time_;
  std::shared_ptr<krlink::Device> device_;
  std::unique_ptr<QMainWindow> window_;
};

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

// Paused before the live preview's first picture (the first seconds of a share): the thumbnail's
// area shows the pause alone, no "Screen 1" under the veil; resumed, the placeholder names the
// source again until a picture comes.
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
