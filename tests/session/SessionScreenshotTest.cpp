// Renders the connected screen, the invitation dialog and the reconnecting window on a real X
// server (Qt's xcb platform under Xvfb) and reads them back from the server, so what a user
// would see is checked and kept under the build's test output.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>
#include <cstdlib>
#include <functional>

#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Theme.h"
#include "session/CastViewController.h"
#include "session/ConnectSucActionCardButton.h"
#include "session/ConnectSucceedCastActiveBriskoUI.h"
#include "session/ConnectSucceedViewController.h"
#include "session/MasterControlRequestWindowController.h"
#include "session/MirrorPermissionPanel.h"
#include "session/ReconnectingWindowController.h"
#include "session/SessionFakes.h"
#include "session/ShareSourcePanel.h"
#include "session/SharingController.h"
#include "session/SlideImage.h"
#include "session/TopFloatingBarController.h"
#include "support/PrivateXvfb.h"
#include "support/ScreenGrab.h"
#include "support/VirtualTime.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
// clang-format off
#include "support/X11Framing.h"
#include "support/X11TestWindow.h"
#include "support/ScreenStates.h"
// clang-format on

namespace {

using session::ShareSourcePicker;
using testsupport::grabWhenDrawn;
using testsupport::saveTestOutput;

// Dark pixels inside a widget's area of the grabbed window: its text is drawn.
int darkPixels(const QImage& image, QWidget* window, QWidget* widget) {
  return testsupport::darkPixels(image, testsupport::areaIn(window, widget));
}

// Runs the event loop and the main queue once.
void pump() {
  foundation::DispatchQueue::main().drain();
  QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Pumps until done (bounded, real time: the thumbnails are made on the preview source's queue).
bool pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 10000) return false;
    pump();
  }
  return true;
}

// Pixels of a colour family inside an area of a picture.
int pixelsIn(const QImage& image, QRect area, const std::function<bool(QColor)>& is) {
  area = area.intersected(image.rect());
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += is(image.pixelColor(x, y));
  return n;
}

bool reddish(QColor c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; }
bool accentBlue(QColor c) { return c.blue() > 150 && c.red() < 60; }

// Sharing as the picker sees it: what it was asked to do, with the source chosen at the time.
struct RecordingSharing : session::SharingControl {
  bool mirroring = false;
  bool starting = false;  // a start of the extended display waits for it to be made
  std::vector<std::string> calls;
  bool isMirroring() const override { return mirroring; }
  bool isStarting() const override { return starting; }
  void startSharing() override {
    calls.push_back("start " + std::to_string(krlink::KorviaGlobal::getCastSourceType()) + "/" +
                    std::to_string(krlink::KorviaGlobal::getCastWindowID()));
    starting = krlink::KorviaGlobal::getCastSourceType() == 1;
  }
  void stopSharing() override { calls.push_back("stop"); }
  void switchSource(int64_t type, uint32_t windowId) override {
    calls.push_back("switch " + std::to_string(type) + "/" + std::to_string(windowId));
  }
};

class SessionScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    krlink::KorviaGlobal::resetForTesting();
    krlink::KorviaGlobal::setTovyAtvVersion(1);  // no direct-cast socket in a screenshot
    device_ = std::make_shared<krlink::Device>();
    device_->mHostIp = "192.168.10.24";
    device_->mDevicename = "Board Room 4";
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device_);
  }
  void TearDown() override {
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    foundation::DispatchQueue::main().drain();
    ShareSourcePicker::resetShownBeforeForTesting();
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(nullptr);
  }

  // The view in a main window of the app's size at the screen's corner, shown. The caller keeps
  // the window where its screen can outlive it, as the app does.
  static std::unique_ptr<QMainWindow> showInWindow(QWidget* view) {
    auto window = std::make_unique<QMainWindow>();
    window->setCentralWidget(view);
    window->resize(960, 576);
    window->move(0, 0);
    window->show();
    return window;
  }

  // The window's picture once `drawn` holds for it (or once it has more than that many colours),
  // kept under the test output as `name`.
  template <typename Drawn>
  static QImage shot(QWidget* window, const std::string& name, const Drawn& drawn) {
    QImage image = grabWhenDrawn(window, drawn);
    if (image.isNull())
      ADD_FAILURE() << name << ": the window never showed";
    else
      saveTestOutput(image, name);
    return image;
  }

  testsupport::VirtualTime time_;
  std::shared_ptr<krlink::Device> device_;
};

// A measure that reads good (the diagnosis itself has its own tests).
struct GoodSignal : session::NetworkDiagnosis {
  std::string signalImageName() const override { return "ic_signal_green"; }
  std::string signalTooltip() const override { return "Network: Good\nLatency: 12 ms"; }
};

int pixelsWhere(const QImage& image, QWidget* window, QWidget* widget,
                const std::function<bool(QColor)>& test) {
  QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) n += test(image.pixelColor(x, y));
  }
  return n;
}

TEST_F(SessionScreenshot, TheConnectedScreenAndItsDialogs) {
  krlink::KorviaGlobal::setWifiSsidSource([] { return std::optional<std::string>("Office"); });
  session::SessionServices services;
  services.diagnosis = std::make_shared<GoodSignal>();
  session::ConnectSucceedViewController screen{services};
  auto shown = showInWindow(screen.view());
  QMainWindow& window = *shown;
  session::ConnectSucHomeScreen* home = screen.homeScreen();
  ASSERT_NE(home, nullptr);
  // The background comes first; wait for the cards (the Share card's icon, drawn in the
  // theme's grey where the image set has none) as well.
  auto blue = [](QColor c) { return qGray(c.rgb()) < 140; };
  QImage image = shot(&window, "connected-screen.png", [&](const QImage& i) {
    return pixelsWhere(i, &window, home->shareActionButton(), blue) > 50;
  });
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(960, 576));
  EXPECT_GT(darkPixels(image, &window, home->deviceNameLabel()), 150)
      << "the receiver's name is drawn";
  EXPECT_GT(darkPixels(image, &window, home->shareActionButton()), 150)
      << "the Share card's title is drawn";
  EXPECT_GT(pixelsWhere(image, &window, home->shareActionButton(), blue), 50)
      << "the Share card's icon is drawn";
  EXPECT_GT(pixelsWhere(image, &window, screen.connectSucceed_signalImage(),
                        [](QColor c) { return c.green() > c.red() + 80; }),
            20)
      << "the signal icon is drawn, green";
  EXPECT_GT(darkPixels(image, &window, home->fileShareButton()), 10)
      << "the file-share button is drawn";
  EXPECT_GT(pixelsWhere(image, &window, home->networkLabel(),
                        [](QColor c) { return qGray(c.rgb()) < 150; }),
            20)
      << "the network's name is drawn";
  EXPECT_EQ(home->networkLabel()->text(), "Office");
  krlink::KorviaGlobal::setWifiSsidSource(nullptr);

  screen.showInvitation("Alice's Laptop");
  auto& invitation = session::MasterControlRequestWindowController::sharedInteractionTipWindow();
  QImage dialog = shot(invitation.window(), "invitation-dialog.png", 20);
  EXPECT_GT(darkPixels(dialog, invitation.window(), invitation.masterConReq_multiText()), 100);
  screen.closeRequestWindow();

  screen.creatReconnectingWindow(2);
  auto& reconnecting = session::ReconnectingWindowController::sharedReconnectingWindow();
  QImage tip = shot(reconnecting.window(), "reconnecting-window.png", 20);
  EXPECT_GT(darkPixels(tip, reconnecting.window(), reconnecting.reconnecting_tipContext()), 100);
  // Under it the page says reconnecting, in amber, not "Connected" in green.
  QImage under = shot(&window, "connected-screen-reconnecting.png", 20);
  auto amber = [](QColor c) { return c.red() > 180 && c.green() > 90 && c.blue() < 80; };
  EXPECT_GT(pixelsWhere(under, &window, home->statusBadgeLabel(), amber), 20);
  screen.closeReconnectingWindow();
}

// The picker over the connected screen, with a window of another application on the X server:
// the display's live picture, the window grid with that window's live thumbnail, the choice of
// a card, Start with that window, a switch while sharing (the animation while the share
// switches; a switch that did not happen said in the picker, one that did giving way to the
// sharing panel), the zoom lock and Back.
TEST_F(SessionScreenshot, TheSourcePickerShowsTheWindowsAndStartsTheChosenOne) {
  testsupport::X11TestDisplay x(std::getenv("DISPLAY"));
  ASSERT_TRUE(x.get());
  // Far from where the screenshots are taken; another process's window, so it may be shared.
  testsupport::X11TestWindow slides(x, 1500, 700, 400, 300, "Quarterly Review", "Slides");
  testsupport::setWindowPid(x, slides.id(), 999999);
  slides.map();
  slides.fill(0xd02020);

  auto sharing = std::make_shared<RecordingSharing>();
  session::SessionServices services;
  services.sharing = sharing;
  session::ConnectSucceedViewController screen{services};
  auto shown = showInWindow(screen.view());
  QMainWindow& window = *shown;
  ASSERT_FALSE(grabWhenDrawn(&window, 30).isNull());

  screen.connectSucceed_showShareSourcePanel();
  ASSERT_TRUE(screen.connectSucceed_isShareSourcePanelVisible());
  session::ShareSourcePanel& panel = *screen.shareSourcePanel();
  ShareSourcePicker& picker = panel.picker();
  EXPECT_EQ(picker.selectedTab(), ShareSourcePicker::Display);
  ASSERT_TRUE(pumpUntil([&] { return picker.thumbnail().has_value(); }));
  EXPECT_EQ(panel.shareSourceReusableNameLabel()->text(), ui::LQ("ShareSource_DisplayName"));
  EXPECT_EQ(panel.shareSourceBackButton()->text(), "Board Room 4");
  // Nothing is shared yet: the picker asks, it does not say "Sharing to".
  EXPECT_EQ(panel.shareSourceSubtitleLabel()->text(), "Choose what to share on Board Room 4");
  EXPECT_TRUE(panel.shareSourceTabIndicator(ShareSourcePicker::Display)->isVisible());
  EXPECT_FALSE(panel.shareSourceTabIndicator(ShareSourcePicker::Window)->isVisible());
  QWidget* preview = panel.shareSourceReusableImageView();
  // The display's picture: the dark root window with the other application's red window (other
  // tests' windows may lie over it, so only "a picture, not the empty fill" is required).
  auto pictured = [](QColor c) { return qGray(c.rgb()) < 100 || reddish(c); };
  QImage display = shot(&window, "source-picker-display.png", [&](const QImage& i) {
    return pixelsIn(i, testsupport::areaIn(&window, preview), pictured) > 5000;
  });
  EXPECT_GT(pixelsIn(display, testsupport::areaIn(&window, preview), pictured), 5000);
  EXPECT_GT(
      pixelsIn(display, testsupport::areaIn(&window, panel.shareSourceStartButton()), accentBlue),
      500)
      << "the Start button is drawn";
  // Share Audio is a toggle that shows its state, not a second main button beside Start.
  QPushButton* audio = panel.shareSourceShareAudioButton();
  ASSERT_TRUE(audio->isCheckable());
  EXPECT_TRUE(audio->isChecked()) << "on when never chosen";
  const QRect audioArea = testsupport::areaIn(&window, audio);
  const int startBlue =
      pixelsIn(display, testsupport::areaIn(&window, panel.shareSourceStartButton()), accentBlue);
  const int audioBlueOn = pixelsIn(display, audioArea, accentBlue);
  EXPECT_LT(audioBlueOn * 3, startBlue) << "not filled as the main button is";
  EXPECT_GT(audioBlueOn, 60) << "its switch and title show it on";
  audio->click();
  EXPECT_FALSE(audio->isChecked());
  EXPECT_FALSE(foundation::UserDefaults::standard().boolForKey(ShareSourcePicker::kShareAudioKey));
  QImage audioOff = shot(&window, "source-picker-audio-off.png", [&](const QImage& i) {
    return pixelsIn(i, audioArea, accentBlue) * 4 < audioBlueOn;
  });
  EXPECT_LT(pixelsIn(audioOff, audioArea, accentBlue) * 4, audioBlueOn) << "drawn off";
  audio->click();
  EXPECT_TRUE(audio->isChecked());
  // The zoom lock follows 0.1 s after the showing.
  EXPECT_NE(window.minimumSize(), window.maximumSize());
  time_.advanceSeconds(0.1);
  EXPECT_EQ(window.minimumSize(), window.maximumSize());

  // The Window tab: a card for the window, with its live thumbnail and its application's name.
  panel.shareSourceTabButton(ShareSourcePicker::Window)->click();
  ASSERT_TRUE(pumpUntil([&] { return !panel.windowCards().empty(); }));
  session::KRShareSourceWindowCardView* card = nullptr;
  for (auto* c : panel.windowCards())
    if (c->windowID() == slides.id()) card = c;
  ASSERT_TRUE(card) << "the test window is offered";
  EXPECT_TRUE(panel.shareSourceWindowScrollView()->isVisible());
  EXPECT_FALSE(panel.shareSourceReusableCardView()->isVisible());
  QImage grid = shot(&window, "source-picker-window.png", [&](const QImage& i) {
    return pixelsIn(i, testsupport::areaIn(&window, card->previewImageView()), reddish) > 500;
  });
  EXPECT_GT(pixelsIn(grid, testsupport::areaIn(&window, card->previewImageView()), reddish), 500)
      << "the window's own picture is on its card";
  EXPECT_GT(darkPixels(grid, &window, card->titleLabel()), 20) << "the card's title is drawn";

  // Choosing the card, then Start: a fresh start of that window.
  auto choose = [](session::KRShareSourceWindowCardView* c) {
    QPoint inside(20, 20);
    QMouseEvent press(QEvent::MouseButtonPress, inside, c->mapToGlobal(inside), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c, &press);
  };
  choose(card);
  EXPECT_EQ(picker.selectedWindowID(), slides.id());
  EXPECT_TRUE(card->selected());
  // Start looks for the window first (off this thread), then starts it.
  panel.shareSourceStartButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return !sharing->calls.empty(); }));
  EXPECT_EQ(sharing->calls, (std::vector<std::string>{"start 2/" + std::to_string(slides.id())}));

  // While that window is shared, Start on Extended Display switches the share: the waiting
  // animation until it ends. The extended display could not be added: the picker stays over the
  // share and says so, and Start may be pressed again.
  sharing->calls.clear();
  sharing->mirroring = true;
  panel.shareSourceTabButton(ShareSourcePicker::Extend)->click();
  panel.shareSourceStartButton()->click();
  EXPECT_EQ(sharing->calls, (std::vector<std::string>{"switch 1/0"}));
  ASSERT_TRUE(panel.shareSourceTempGifImageView());
  EXPECT_TRUE(panel.shareSourceTempGifImageView()->isVisible());
  EXPECT_FALSE(panel.shareSourceStartButton()->isEnabled());
  screen.sourceSwitchEnded(session::SourceSwitch::NoExtendedDisplay);
  EXPECT_FALSE(panel.shareSourceTempGifImageView());
  EXPECT_TRUE(panel.shareSourceStartButton()->isEnabled());
  QLabel* notSwitched = panel.shareSourceWindowClosedLabel();
  ASSERT_TRUE(notSwitched->isVisible());
  EXPECT_EQ(notSwitched->text(), ui::LQ("ShareSource_SwitchNoExtendedDisplay"));
  QImage failed = shot(&window, "source-picker-switch-failed.png",
                       [&](const QImage& i) { return darkPixels(i, &window, notSwitched) > 20; });
  EXPECT_GT(darkPixels(failed, &window, notSwitched), 20) << "the word is drawn";
  // Start on Display: the switch happens, and the picker gives way to the sharing panel.
  sharing->calls.clear();
  panel.shareSourceTabButton(ShareSourcePicker::Display)->click();
  EXPECT_FALSE(notSwitched->isVisible()) << "said until the next choice";
  panel.shareSourceStartButton()->click();
  EXPECT_EQ(sharing->calls, (std::vector<std::string>{"switch 0/0"}));
  screen.sourceSwitchEnded(session::SourceSwitch::Done);
  EXPECT_FALSE(panel.shareSourceTempGifImageView());
  EXPECT_FALSE(screen.connectSucceed_isShareSourcePanelVisible());
  EXPECT_TRUE(screen.castActiveUI().connectSucceed_isCastActiveUIVisible());
  screen.endCastActiveUI();
  screen.connectSucceed_showShareSourcePanel();

  // Back while not casting only hides the picker; the window may be resized again.
  sharing->mirroring = false;
  panel.shareSourceBackButton()->click();
  EXPECT_FALSE(screen.connectSucceed_isShareSourcePanelVisible());
  EXPECT_NE(window.minimumSize(), window.maximumSize());

  // Start on Extended Display afresh waits while the display is made: the waiting animation,
  // Start not offered again, until the start ends (here: the display could not be added, which
  // the page says in its own window).
  screen.connectSucceed_showShareSourcePanel();
  panel.shareSourceTabButton(ShareSourcePicker::Extend)->click();
  sharing->calls.clear();
  panel.shareSourceStartButton()->click();
  EXPECT_EQ(sharing->calls, (std::vector<std::string>{"start 1/0"}));
  ASSERT_TRUE(panel.shareSourceTempGifImageView());
  EXPECT_FALSE(panel.shareSourceStartButton()->isEnabled());
  QWidget* gif = panel.shareSourceTempGifImageView();
  QImage waits = shot(&window, "source-picker-start-waits.png", [&](const QImage& i) {
    return pixelsIn(i, testsupport::areaIn(&window, gif), accentBlue) > 50;
  });
  EXPECT_GT(pixelsIn(waits, testsupport::areaIn(&window, gif), accentBlue), 50)
      << "the waiting animation is drawn";
  sharing->starting = false;
  screen.shareStartEnded();
  EXPECT_FALSE(panel.shareSourceTempGifImageView());
  EXPECT_TRUE(panel.shareSourceStartButton()->isEnabled());
  EXPECT_TRUE(screen.connectSucceed_isShareSourcePanelVisible());
  panel.shareSourceBackButton()->click();

  // The window shared afresh: until its first picture the sharing panel's placeholder names it,
  // as the source card does (not "Screen 1").
  screen.connectSucceed_showShareSourcePanel();
  panel.shareSourceTabButton(ShareSourcePicker::Window)->click();
  ASSERT_TRUE(pumpUntil([&] { return !panel.windowCards().empty(); }));
  for (auto* c : panel.windowCards())
    if (c->windowID() == slides.id()) choose(c);
  ASSERT_EQ(picker.selectedWindowID(), slides.id());
  sharing->calls.clear();
  panel.shareSourceStartButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return !sharing->calls.empty(); }));
  EXPECT_EQ(sharing->calls, (std::vector<std::string>{"start 2/" + std::to_string(slides.id())}));
  screen.connectSucceed_hideShareSourcePanel();
  screen.startCastActiveUI();
  auto& active = screen.castActiveUI();
  QLabel* placeholder = active.castActivePlaceholderLabel();
  QImage starting = shot(&window, "sharing-panel-window-starting.png",
                         [&](const QImage& i) { return darkPixels(i, &window, placeholder) > 20; });
  EXPECT_TRUE(placeholder->isVisible());
  EXPECT_EQ(placeholder->text(), "Quarterly Review");
  EXPECT_EQ(active.castActiveSourceLabel()->text(), "Quarterly Review");
  EXPECT_GT(darkPixels(starting, &window, placeholder), 20) << "the window's name is drawn";
  screen.endCastActiveUI();
  slides.destroy();
}

// The moderator's share rule over the connected screen: the waiting card replaces the screen's
// content; a refusal shows the denied card; Try again asks anew; Cancel and Go back return to
// the screen; the 11 s time-out shows the timed-out card; an approval opens the source picker.
TEST_F(SessionScreenshot, ThePermissionOverlayWaitsIsRefusedAndIsApproved) {
  device_->sendfileModel = 2;  // every share is asked for
  auto sharing =
      std::make_shared<session::SharingController>(session::SharingEnvironment{}, nullptr);
  session::SessionServices services;
  services.sharing = sharing;
  session::ConnectSucceedViewController screen{services};
  auto shown = showInWindow(screen.view());
  QMainWindow& window = *shown;
  ASSERT_FALSE(grabWhenDrawn(&window, 30).isNull());
  // Moderated from here on (the screen's set-up would open the moderator's channel).
  krlink::KorviaGlobal::setIsSupportMasterCon(true);
  session::MirrorPermissionPanel& panel = *screen.mirrorPermissionPanel();
  session::MirrorPermissionOverlay& overlay = panel.overlay();
  auto isRed = [](QColor c) { return c.red() > 150 && c.green() < 80 && c.blue() < 100; };

  screen.connectSucceed_shareScreenTapped();
  EXPECT_EQ(overlay.state(), session::MirrorPermissionOverlay::CastWaiting);
  ASSERT_TRUE(panel.mirrorPermissionOverlay() && panel.mirrorPermissionOverlay()->isVisible());
  EXPECT_FALSE(screen.homeScreen()->deviceNameLabel()->isVisible()) << "the content gives way";
  EXPECT_EQ(panel.mirrorRequestingBadgeLabel()->text(), ui::LQ("Cast_RequestingBadge"));
  EXPECT_TRUE(panel.mirrorWaitingSubtitleLabel()->text().contains("Board Room 4"));
  QPushButton* cancel = panel.mirrorCancelButton();
  QImage waiting = shot(&window, "permission-overlay-waiting.png", [&](const QImage& i) {
    return pixelsIn(i, testsupport::areaIn(&window, cancel), isRed) > 30;
  });
  EXPECT_GT(pixelsIn(waiting, testsupport::areaIn(&window, cancel), isRed), 30)
      << "Cancel's title is drawn";
  QRect subtitle = testsupport::areaIn(&window, panel.mirrorWaitingSubtitleLabel());
  EXPECT_GT(testsupport::darkPixels(waiting, subtitle, 200), 100) << "the grey text is drawn";

  // Refused: the denied card with the receiver's name, and only that card.
  sharing->replyCastRequest(0);
  pump();
  EXPECT_EQ(overlay.state(), session::MirrorPermissionOverlay::CastDenied);
  EXPECT_FALSE(panel.mirrorRequestingContentView()->isVisible());
  ASSERT_TRUE(panel.mirrorDeniedContentView()->isVisible());
  EXPECT_EQ(panel.mirrorDeniedBadgeLabel()->text(), ui::LQ("Cast_DeniedBadge"));
  EXPECT_TRUE(panel.mirrorDeniedTitleLabel()->isVisible());
  EXPECT_TRUE(panel.mirrorDeniedTitleLabel()->text().contains("Board Room 4"));
  QPushButton* again = panel.mirrorTryAgainButton();
  QImage denied = shot(&window, "permission-overlay-denied.png", [&](const QImage& i) {
    return pixelsIn(i, testsupport::areaIn(&window, again), accentBlue) > 500;
  });
  EXPECT_GT(pixelsIn(denied, testsupport::areaIn(&window, again), accentBlue), 500);
  QRect title = testsupport::areaIn(&window, panel.mirrorDeniedTitleLabel());
  EXPECT_GT(testsupport::darkPixels(denied, title, 200), 100) << "the grey text is drawn";

  // Try again asks anew; Cancel withdraws and the screen returns.
  again->click();
  EXPECT_EQ(overlay.state(), session::MirrorPermissionOverlay::CastWaiting);
  EXPECT_TRUE(panel.mirrorRequestingContentView()->isVisible());
  EXPECT_FALSE(panel.mirrorDeniedContentView()->isVisible());
  cancel->click();
  EXPECT_EQ(overlay.state(), session::MirrorPermissionOverlay::Idle);
  EXPECT_FALSE(panel.mirrorPermissionOverlay()->isVisible());
  EXPECT_TRUE(screen.homeScreen()->deviceNameLabel()->isVisible());
  EXPECT_FALSE(sharing->interactionTimerRunning());

  // No answer within 11 s: the timed-out card, without a title; Go back returns.
  screen.connectSucceed_shareScreenTapped();
  time_.advanceSeconds(11);
  EXPECT_EQ(overlay.state(), session::MirrorPermissionOverlay::CastDenied);
  EXPECT_EQ(panel.mirrorDeniedBadgeLabel()->text(), ui::LQ("Cast_TimeoutBadge"));
  EXPECT_FALSE(panel.mirrorDeniedTitleLabel()->isVisible());
  panel.mirrorGoBackButton()->click();
  EXPECT_FALSE(panel.mirrorPermissionOverlay()->isVisible());

  // Approved: the overlay goes and the source picker opens.
  screen.connectSucceed_shareScreenTapped();
  sharing->replyCastRequest(1);
  pump();
  EXPECT_EQ(overlay.state(), session::MirrorPermissionOverlay::Idle);
  EXPECT_FALSE(panel.mirrorPermissionOverlay()->isVisible());
  EXPECT_TRUE(screen.connectSucceed_isShareSourcePanelVisible());
  screen.connectSucceed_hideShareSourcePanel();
}

TEST_F(SessionScreenshot, TheFloatingControlBar) {
  session::TopFloatingBarController bar;
  bar.updateTimerString("12:34");
  bar.showBar();
  QWidget* w = bar.window();
  EXPECT_EQ(w->width(), 550);
  EXPECT_EQ(w->y(), QGuiApplication::primaryScreen()->availableGeometry().y() + 4);
  QImage image = shot(w, "floating-bar.png", 10);
  // White text of the timer on the dark tint.
  QRect t(bar.timerLabel()->mapTo(w, QPoint(0, 0)), bar.timerLabel()->size());
  int light = 0;
  for (int y = t.top(); y <= t.bottom(); ++y)
    for (int x = t.left(); x <= t.right(); ++x) light += qGray(image.pixel(x, y)) > 180;
  EXPECT_GT(light, 20) << "the elapsed time is drawn";
  // Button titles are light on the dark tint, the active audio button's too, and the
  // minimise control shows although it has no title.
  auto bright = [&](QWidget* widget) {
    QRect area(widget->mapTo(w, QPoint(0, 0)), widget->size());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) n += qGray(image.pixel(x, y)) > 150;
    return n;
  };
  EXPECT_GT(bright(bar.audioButton()->titleLabel()), 15);
  EXPECT_GT(bright(bar.fullScreenButton()->titleLabel()), 15);
  EXPECT_GT(bright(bar.minimizeButton()), 4);
  bar.onMinimizeClick();
  QImage small = shot(w, "floating-bar-minimized.png", 5);
  EXPECT_EQ(small.width(), 133);
  bar.hideBar();
}

// A still picture of a slide for the thumbnail: a dark title bar over a light page with a
// coloured block, answered at once.
class SlidePreviewSource final : public cast::KRScreenPreviewSource {
 public:
  void captureMainDisplayPreviewWithMaxPixelSize(double, cast::PreviewImageHandler) override {}
  void captureCastTargetDisplayPreviewWithMaxPixelSize(double,
                                                       cast::PreviewImageHandler h) override {
    h(sessiontest::slideImage());
  }
  void captureDisplayPreviewWithDisplayID(uint32_t, double, cast::PreviewImageHandler) override {}
  void invalidate() override {}
  void fetchShareableWindowsWithCompletion(cast::ShareableWindowsHandler) override {}
  void captureWindowPreviewWithWindowID(uint32_t, double, cast::PreviewImageHandler) override {}
};

TEST_F(SessionScreenshot, TheSharingPanel) {
  foundation::UserDefaults::standard().setString("KorviaMacClientName", "Alice's MacBook");
  auto sharing = std::make_shared<sessiontest::PhasedSharing>();
  session::SessionServices services;
  services.sharing = sharing;
  session::ConnectSucceedViewController screen{services};
  auto shown = showInWindow(screen.view());
  QMainWindow& window = *shown;
  auto& panel = screen.castActiveUI();
  panel.setPreviewSourceMaker([] { return std::make_shared<SlidePreviewSource>(); });
  screen.startCastActiveUI();

  // Before the first picture: starting, then the desktop's own dialog asks. The clock stands.
  time_.advanceSeconds(3);
  QImage starting = shot(&window, "sharing-panel-starting.png", 40);
  EXPECT_EQ(panel.castActiveElapsedLabel()->text(), "00:00");
  // The placeholder (under the thumbnail here) names the source, as the source card does; a
  // shared window's picture: TheSourcePickerShowsTheWindowsAndStartsTheChosenOne.
  EXPECT_EQ(panel.castActivePlaceholderLabel()->text(), panel.castActiveSourceLabel()->text());
  sharing->phase = session::SharePhase::AskingDesktop;
  screen.sharePhaseChanged();
  panel.castActivePreviewImageView()->setPixmap(QPixmap());
  panel.castActivePreviewImageView()->hide();
  panel.castActivePreviewPlaceholderView()->show();
  QImage asking = shot(&window, "sharing-panel-asking-desktop.png", 40);
  EXPECT_GT(darkPixels(asking, &window, panel.castActivePlaceholderLabel()), 10)
      << "the hint is drawn";
  EXPECT_EQ(panel.castActiveElapsedLabel()->text(), "00:00");

  sharing->phase = session::SharePhase::Live;
  screen.sharePhaseChanged();
  time_.advanceSeconds(65.5);  // the first thumbnail, and a minute of sharing
  ASSERT_TRUE(panel.castActivePreviewPlaceholderView()->isHidden());
  QImage image = shot(&window, "sharing-panel.png", 60);
  EXPECT_GT(darkPixels(image, &window, panel.castActiveDestNameLabel()), 40)
      << "the receiver's name is drawn";
  EXPECT_GT(darkPixels(image, &window, panel.castActiveNameLabel()), 40)
      << "the sender's name is drawn";
  // The slide's blue block shows in the thumbnail.
  QWidget* thumb = panel.castActivePreviewImageView();
  QColor middle =
      image.pixelColor(thumb->mapTo(&window, QPoint(thumb->width() / 3, thumb->height() / 2)));
  EXPECT_GT(middle.blue(), middle.red() + 100) << "the thumbnail is drawn";

  // Paused: the badge says so and a dark veil with its caption lies over the thumbnail.
  krlink::KorviaGlobal::setIsCasting(true);  // only a running share can pause
  krlink::KorviaGlobal::setIsPauseCast(true);
  panel.connectSucceed_updateCastActivePauseButton();
  QImage paused = shot(&window, "sharing-panel-paused.png", 60);
  QColor veiled =
      paused.pixelColor(thumb->mapTo(&window, QPoint(thumb->width() / 3, thumb->height() / 2)));
  EXPECT_LT(veiled.blue(), middle.blue() - 60) << "the paused mark darkens the thumbnail";
  krlink::KorviaGlobal::setIsPauseCast(false);
  panel.connectSucceed_updateCastActivePauseButton();

  // The receiver stopped answering: the badge says so in the warning colour, the clock stands.
  auto connection = krlink::DataManage::sharedDataManage().currentConnection();
  connection->apply(krlink::SessionEvent::LinkSilent);
  panel.connectSucceed_refreshCastActiveState();
  const QString stood = panel.castActiveElapsedLabel()->text();
  time_.advanceSeconds(5);
  shot(&window, "sharing-panel-not-answering.png", 60);
  EXPECT_EQ(panel.castActiveElapsedLabel()->text(), stood);
  EXPECT_EQ(panel.castActiveSharingBadgeLabel()->text().toStdString(),
            "Board Room 4 is not answering");
  // Paused while the receiver is silent: both are said, the silence by the badge and the
  // user's pause by the veil and the Resume button.
  krlink::KorviaGlobal::setIsPauseCast(true);
  panel.connectSucceed_updateCastActivePauseButton();
  shot(&window, "sharing-panel-not-answering-paused.png", 60);
  EXPECT_EQ(panel.castActiveSharingBadgeLabel()->text().toStdString(),
            "Board Room 4 is not answering");
  EXPECT_EQ(panel.castActivePauseButton()->text().toStdString(), "Resume Sharing");
  EXPECT_TRUE(panel.castActivePausedMark()->isVisible());
  krlink::KorviaGlobal::setIsPauseCast(false);
  krlink::KorviaGlobal::setIsCasting(false);
  screen.endCastActiveUI();
}

TEST_F(SessionScreenshot, TheCastingPanelInTheWaitingRoom) {
  krlink::KorviaGlobal::setIsSupportMasterCon(true);
  krlink::KorviaGlobal::setByomState(0);
  session::CastViewEnvironment env;
  env.signalImageName = [] { return std::string("ic_signal_green"); };
  env.signalTooltip = [] { return std::string(); };
  session::CastViewController panel(env);
  panel.setWaitingRoom(true);
  auto shown = showInWindow(panel.view());
  QMainWindow& window = *shown;
  QImage image = shot(&window, "casting-panel-waiting-room.png", 30);
  EXPECT_GT(darkPixels(image, &window, panel.cast_connectDeviceName()), 100)
      << "the receiver's name is drawn";
  EXPECT_GT(
      testsupport::colourCount(image.copy(testsupport::areaIn(&window, panel.cast_pauseButton()))),
      3)
      << "the pause button shows its picture";
  window.takeCentralWidget();
}

}  // namespace

int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
