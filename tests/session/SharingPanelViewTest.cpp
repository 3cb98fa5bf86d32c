// The while-sharing panel over the connected screen (offscreen widgets, virtual time), the
// floating bar it keeps in step, and the rule that shows the bar when the window goes away.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "connect/CastMoreWindowController.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "session/CastActiveBarRule.h"
#include "session/ConnectSucActionCardButton.h"
#include "session/ConnectSucceedCastActiveBriskoUI.h"
#include "session/ConnectSucceedViewController.h"
#include "session/SessionFakes.h"
#include "session/ShareSourcePanel.h"
#include "session/TopFloatingBarController.h"
#include "shell/ModifyDeviceNameWindowController.h"
#include "support/VirtualTime.h"

using session::CastActiveBarRule;
using session::ConnectSucceedCastActiveBriskoUI;
using session::TopFloatingBarController;

namespace {

TEST(CastActiveBarRule, ShowsTheBarOnlyForAHideWhileThePanelIsUp) {
  struct Case {
    const char* what;
    bool observing, panelVisible, hide;
    const char* call;  // what reaches the bar
  } cases[] = {
      {"hide while up", true, true, true, "show"},
      {"hide, panel already down", true, false, true, ""},
      {"hide before the panel showed", false, true, true, ""},
      {"unhide while up", true, true, false, "hide"},
      {"unhide with the panel down", true, false, false, "hide"},
      {"unhide after the panel ended", false, false, false, ""},
  };
  for (const auto& c : cases) {
    std::string call;
    CastActiveBarRule rule({.panelVisible = [&] { return c.panelVisible; },
                            .showBar = [&] { call += "show"; },
                            .hideBar = [&] { call += "hide"; }});
    if (c.observing) rule.startObserving();
    if (c.hide)
      rule.connectSucceed_castActiveAppDidHide();
    else
      rule.connectSucceed_castActiveAppDidUnhide();
    EXPECT_EQ(call, c.call) << c.what;
  }
}

TEST(CastActiveViews, WideningAnImageAndFindingALabel) {
  QPixmap image(10, 8);
  image.fill(Qt::red);
  QPixmap wider = ConnectSucceedCastActiveBriskoUI::castActive_imageByAddingRightPadding(5, image);
  EXPECT_EQ(wider.size(), QSize(15, 8));
  QImage pixels = wider.toImage();
  EXPECT_EQ(pixels.pixelColor(9, 4), QColor(Qt::red));
  EXPECT_EQ(pixels.pixelColor(12, 4).alpha(), 0) << "the padding is empty";
  for (double extra : {0.0, -3.0}) {
    EXPECT_EQ(
        ConnectSucceedCastActiveBriskoUI::castActive_imageByAddingRightPadding(extra, image).size(),
        QSize(10, 8));
  }
  EXPECT_TRUE(ConnectSucceedCastActiveBriskoUI::castActive_imageByAddingRightPadding(5, QPixmap())
                  .isNull());

  QWidget root;
  auto* box = new QWidget(&root);
  auto* deep = new QLabel("deep", new QWidget(box));
  EXPECT_EQ(ConnectSucceedCastActiveBriskoUI::castActive_findLabelInView(&root), deep);
  auto* sibling = new QLabel("sibling", &root);
  EXPECT_EQ(ConnectSucceedCastActiveBriskoUI::castActive_findLabelInView(&root), deep)
      << "a subview's descendants come before a later subview";
  delete deep;
  EXPECT_EQ(ConnectSucceedCastActiveBriskoUI::castActive_findLabelInView(&root), sibling);
  delete sibling;
  EXPECT_EQ(ConnectSucceedCastActiveBriskoUI::castActive_findLabelInView(&root), nullptr);
}

// A preview source that answers only when the test says so.
class HeldPreviewSource final : public cast::KRScreenPreviewSource {
 public:
  std::vector<cast::PreviewImageHandler> pending;
  void captureMainDisplayPreviewWithMaxPixelSize(double, cast::PreviewImageHandler) override {}
  void captureCastTargetDisplayPreviewWithMaxPixelSize(double,
                                                       cast::PreviewImageHandler h) override {
    pending.push_back(std::move(h));
  }
  void captureDisplayPreviewWithDisplayID(uint32_t, double, cast::PreviewImageHandler) override {}
  void invalidate() override {}
  void fetchShareableWindowsWithCompletion(cast::ShareableWindowsHandler) override {}
  void captureWindowPreviewWithWindowID(uint32_t, double, cast::PreviewImageHandler h) override {
    pending.push_back(std::move(h));
  }
  void answer(int w, int h) {
    auto handler = std::move(pending.front());
    pending.erase(pending.begin());
    handler(media::RgbaImage{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 0xC0)});
  }
};

struct PanelFixture : ::testing::Test {
  void SetUp() override {
    defaults = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults);
    krlink::KorviaGlobal::resetForTesting();
    device = std::make_shared<krlink::Device>();
    device->mDevicename = "Board Room";
    device->mHostIp = "192.168.10.24";
    device->castStatus = 1;
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
    view.resize(960, 576);
    host.view = [this]() -> QWidget* { return &view; };
    host.window = [this]() -> QWidget* { return &view; };
    host.setMainContentHidden = [this](bool hidden) {
      calls.push_back(hidden ? "homeHidden" : "homeShown");
    };
    host.showShareSourcePanel = [this] { calls.push_back("picker"); };
    host.pauseCastOperator = [this] {
      calls.push_back("pause");
      krlink::KorviaGlobal::setIsPauseCast(!krlink::KorviaGlobal::getIsPauseCast());
    };
    host.fullScreenOperator = [this] { calls.push_back("fullScreen"); };
    host.stopCastOperator = [this] { calls.push_back("stop"); };
    host.disconnect = [this] { calls.push_back("disconnect"); };
    host.makePreviewSource = [this] {
      sources.push_back(std::make_shared<HeldPreviewSource>());
      return sources.back();
    };
    host.bar = &bar;
    panel = std::make_unique<ConnectSucceedCastActiveBriskoUI>(host);
  }
  void TearDown() override {
    panel.reset();
    foundation::DispatchQueue::main().drain();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  std::string elapsedText() const { return panel->castActiveElapsedLabel()->text().toStdString(); }
  bool placeholderShown() const { return !panel->castActivePreviewPlaceholderView()->isHidden(); }

  testsupport::VirtualTime time;
  std::shared_ptr<foundation::UserDefaults> defaults;
  std::shared_ptr<krlink::Device> device;
  QWidget view;
  TopFloatingBarController bar;
  std::vector<std::string> calls;
  std::vector<std::shared_ptr<HeldPreviewSource>> sources;
  session::CastActiveHost host;
  std::unique_ptr<ConnectSucceedCastActiveBriskoUI> panel;
};

TEST_F(PanelFixture, AFreshShowCountsFromZeroAndShowsTheThumbnailWhenItComes) {
  defaults->setString("KorviaMacClientName", "Alice's Laptop");
  krlink::KorviaGlobal::setCastSourceType(1);
  panel->connectSucceed_startCastActiveUI();
  ASSERT_TRUE(panel->connectSucceed_isCastActiveUIVisible());
  EXPECT_EQ(calls, std::vector<std::string>{"homeHidden"});
  EXPECT_EQ(panel->castActiveOverlay()->geometry(), QRect(19, 5, 922, 571))
      << "no bottom bar: down to the view's bottom";
  EXPECT_EQ(elapsedText(), "00:00") << "the first tick runs at once";
  EXPECT_EQ(bar.timerLabel()->text(), "00:00");
  EXPECT_TRUE(placeholderShown());

  // Texts.
  EXPECT_EQ(panel->castActiveNameLabel()->text(), "Alice's Laptop");
  EXPECT_EQ(panel->castActiveDestNameLabel()->text(), "Board Room");
  EXPECT_EQ(panel->castActiveDestIpLabel()->text(), "192.168.10.24");
  EXPECT_EQ(panel->castActiveSharingBadgeLabel()->text().toStdString(),
            ui::Localization::format("CastActive_SharingBadgeFormat", {"Board Room"}));
  EXPECT_EQ(panel->castActiveSourceLabel()->text(), ui::LQ("ShareSource_ExtendName"));
  // No audio setting stored: the active (blue) look.
  EXPECT_TRUE(panel->castActiveAudioSharing());
  EXPECT_EQ(panel->shareAudioImageName(), "Volume-Share Audio");
  EXPECT_EQ(panel->fullScreenImageName(), "brs_fullscreen");
  EXPECT_EQ(panel->castActiveFullScreenButton()->text(), ui::LQ("CastActive_FullScreen"));

  time.advanceSeconds(0.5);
  ASSERT_EQ(sources.size(), 1u);
  ASSERT_EQ(sources[0]->pending.size(), 1u) << "first capture half a second after the show";
  time.advanceSeconds(3);
  EXPECT_EQ(sources[0]->pending.size(), 1u) << "one capture in flight";
  EXPECT_TRUE(placeholderShown());
  sources[0]->answer(1600, 1000);
  EXPECT_FALSE(placeholderShown());
  EXPECT_EQ(panel->castActivePreviewImageView()->pixmap().size(), QSize(1200, 750));
  EXPECT_EQ(elapsedText(), "00:03");
  time.advanceSeconds(3722);
  EXPECT_EQ(elapsedText(), "62:05");
  EXPECT_EQ(bar.timerLabel()->text(), "62:05");
}

// The source card and the thumbnail's placeholder before the first picture name the same
// source: a shared window by its name.
TEST_F(PanelFixture, ASharedWindowIsNamed) {
  std::string shared;
  host.sharedWindowName = [&] { return shared; };
  panel = std::make_unique<ConnectSucceedCastActiveBriskoUI>(host);
  struct Case {
    int64_t type;
    const char* window;
    QString named;
  };
  const Case cases[] = {
      {2, "Quarterly Review", "Quarterly Review"},
      {2, "", ui::LQ("ShareSource_TabWindowEnabled")},  // not known: the kind of source at least
      {1, "Quarterly Review", ui::LQ("ShareSource_ExtendName")},
      {0, "Quarterly Review", ui::LQ("CastActive_Screen1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.window);
    shared = c.window;
    krlink::KorviaGlobal::setCastSourceType(c.type);
    if (!panel->connectSucceed_isCastActiveUIVisible())
      panel->connectSucceed_startCastActiveUI();
    else
      panel->connectSucceed_refreshCastActiveTexts();
    ASSERT_TRUE(placeholderShown());
    EXPECT_EQ(panel->castActiveSourceLabel()->text(), c.named);
    EXPECT_EQ(panel->castActivePlaceholderLabel()->text(), c.named);
  }
}

TEST_F(PanelFixture, SwitchingSourceKeepsTheCountAndAFreshShowResetsIt) {
  panel->connectSucceed_startCastActiveUI();
  time.advanceSeconds(0.5);
  sources[0]->answer(800, 500);
  time.advanceSeconds(64.5);
  ASSERT_EQ(elapsedText(), "01:05");

  QTest::mouseClick(panel->castActiveSwitchSourceButton(), Qt::LeftButton);
  EXPECT_FALSE(panel->connectSucceed_isCastActiveUIVisible());
  EXPECT_EQ(calls.back(), "picker");
  time.advanceSeconds(10);  // the picker is open; the count goes on
  EXPECT_EQ(elapsedText(), "01:15");

  // Start with the same source: back at once, the last thumbnail kept, a capture at once.
  panel->connectSucceed_startCastActiveUI();
  EXPECT_EQ(elapsedText(), "01:15");
  EXPECT_FALSE(placeholderShown());
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[1]->pending.size(), 1u);
  EXPECT_FALSE(panel->cameFromCastActiveUI());

  // A reconnection shows it afresh.
  panel->connectSucceed_endCastActiveUI();
  panel->connectSucceed_startCastActiveUI();
  EXPECT_EQ(elapsedText(), "00:00");
  EXPECT_TRUE(placeholderShown());
  EXPECT_TRUE(panel->castActivePreviewImageView()->pixmap().isNull());
}

// Paused, every part of the panel says so: the badge, a mark over the thumbnail, the clock
// (which goes on from where it stood on resume), and the floating bar's clock with it.
TEST_F(PanelFixture, APausedShareSaysPausedAndItsClockStands) {
  krlink::KorviaGlobal::setIsCasting(true);  // only a running share can pause
  panel->connectSucceed_startCastActiveUI();
  time.advanceSeconds(10);
  ASSERT_EQ(elapsedText(), "00:10");
  EXPECT_FALSE(panel->castActivePausedMark()->isVisibleTo(&view));
  QTest::mouseClick(panel->castActivePauseButton(), Qt::LeftButton);
  ASSERT_TRUE(krlink::KorviaGlobal::getIsPauseCast());
  EXPECT_EQ(panel->castActiveSharingBadgeLabel()->text(), "Paused");
  EXPECT_TRUE(panel->castActivePausedMark()->isVisibleTo(&view));
  time.advanceSeconds(30);
  EXPECT_EQ(elapsedText(), "00:10");
  EXPECT_EQ(bar.timerLabel()->text(), "00:10");
  bar.onPauseClick();  // resumed from the floating bar
  ASSERT_FALSE(krlink::KorviaGlobal::getIsPauseCast());
  EXPECT_EQ(panel->castActiveSharingBadgeLabel()->text(), "Sharing to Board Room");
  EXPECT_FALSE(panel->castActivePausedMark()->isVisibleTo(&view));
  time.advanceSeconds(5);
  EXPECT_EQ(elapsedText(), "00:15");
}

// The thumbnail's area shows only what is true: the placeholder until the first picture, the
// picture from then on, and the paused mark over whichever there is, alone before any picture
// (the placeholder under the veil would show through it). Resumed before a picture, the
// placeholder is back; resumed after one, the picture.
TEST_F(PanelFixture, ThePausedMarkLiesOverThePictureOrStandsAloneBeforeIt) {
  krlink::KorviaGlobal::setIsCasting(true);  // only a running share can pause
  panel->connectSucceed_startCastActiveUI();
  time.advanceSeconds(0.5);
  ASSERT_EQ(sources.size(), 1u);
  ASSERT_EQ(sources[0]->pending.size(), 1u);
  auto pauseFromPanel = [&] { QTest::mouseClick(panel->castActivePauseButton(), Qt::LeftButton); };
  auto pauseFromBar = [&] { bar.onPauseClick(); };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool paused, picture, placeholder, mark;
  } steps[] = {
      {"shown, no picture yet", [] {}, false, false, true, false},
      {"paused before the first picture", pauseFromPanel, true, false, false, true},
      {"resumed before the first picture", pauseFromBar, false, false, true, false},
      {"paused again", pauseFromBar, true, false, false, true},
      {"the first picture comes while paused", [&] { sources[0]->answer(800, 500); }, true, true,
       false, true},
      {"resumed with a picture", pauseFromPanel, false, true, false, false},
      {"paused with a picture", pauseFromPanel, true, true, false, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    ASSERT_EQ(krlink::KorviaGlobal::getIsPauseCast(), s.paused);
    EXPECT_EQ(panel->castActivePreviewImageView()->isVisibleTo(&view), s.picture);
    EXPECT_EQ(panel->castActivePreviewPlaceholderView()->isVisibleTo(&view), s.placeholder);
    EXPECT_EQ(panel->castActivePausedMark()->isVisibleTo(&view), s.mark);
  }
  // Shown afresh for the next share, paused from its start: the pause alone again, the last
  // share's picture gone.
  panel->connectSucceed_endCastActiveUI();
  panel->connectSucceed_startCastActiveUI();
  ASSERT_TRUE(krlink::KorviaGlobal::getIsPauseCast());
  EXPECT_FALSE(panel->castActivePreviewImageView()->isVisibleTo(&view));
  EXPECT_FALSE(panel->castActivePreviewPlaceholderView()->isVisibleTo(&view));
  EXPECT_TRUE(panel->castActivePausedMark()->isVisibleTo(&view));
}

TEST_F(PanelFixture, ButtonsAndTheFloatingBarsNotifications) {
  // Only a running share can be paused.
  krlink::KorviaGlobal::setIsCasting(true);
  panel->connectSucceed_startCastActiveUI();

  // Every action shows its picture, at its size in points, with room before the title.
  for (QPushButton* b : {panel->castActiveShareAudioButton(), panel->castActiveFullScreenButton(),
                         panel->castActiveSwitchSourceButton(), panel->castActivePauseButton(),
                         panel->castActiveStopButton()}) {
    SCOPED_TRACE(b->text().toStdString());
    EXPECT_FALSE(b->icon().isNull());
    EXPECT_EQ(b->iconSize(), QSize(21, 16));
  }

  // Share audio (panel or bar): the setting is stored, then the notification restyles both.
  QTest::mouseClick(panel->castActiveShareAudioButton(), Qt::LeftButton);
  EXPECT_FALSE(defaults->boolForKey("KorviaMacShareAudioEnabled"));
  EXPECT_FALSE(panel->castActiveAudioSharing());
  EXPECT_EQ(panel->shareAudioImageName(), "brs_Vector");
  EXPECT_EQ(panel->castActiveShareAudioButton()->text(), "Share Audio: Off");
  EXPECT_FALSE(bar.audioButton()->isActive());
  bar.onAudioClick();
  EXPECT_TRUE(defaults->boolForKey("KorviaMacShareAudioEnabled"));
  EXPECT_EQ(panel->shareAudioImageName(), "Volume-Share Audio");
  EXPECT_EQ(panel->castActiveShareAudioButton()->text(), "Share Audio: On");

  // Pause from the bar and from the panel: the operator, then both buttons from the flag.
  bar.onPauseClick();
  EXPECT_EQ(calls.back(), "pause");
  EXPECT_EQ(panel->pauseImageName(), "continueShareScreen");
  EXPECT_EQ(panel->castActivePauseButton()->text(), ui::LQ("CastActive_ResumeSharing"));
  EXPECT_EQ(bar.pauseButton()->iconName(), "tb_replay");
  QTest::mouseClick(panel->castActivePauseButton(), Qt::LeftButton);
  EXPECT_EQ(panel->pauseImageName(), "PauseShareScreen");
  EXPECT_EQ(bar.pauseButton()->iconName(), "tb_Pause");

  // Full screen follows the receiver's state, not the click.
  QTest::mouseClick(panel->castActiveFullScreenButton(), Qt::LeftButton);
  EXPECT_EQ(calls.back(), "fullScreen");
  EXPECT_EQ(panel->fullScreenImageName(), "brs_fullscreen");
  device->castStatus = 2;
  foundation::NotificationCenter::defaultCenter().post("castStatusChange");
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(panel->fullScreenImageName(), "brs_cancelFullscreen");
  EXPECT_EQ(bar.fullScreenButton()->iconName(), "Fullscreen-Exit-Fill");

  // The bar's source button: the bar goes, the picker opens, the count goes on.
  bar.showBar();
  bar.onSourceClick();
  EXPECT_FALSE(bar.isVisible());
  EXPECT_EQ(calls.back(), "picker");
  EXPECT_TRUE(panel->cameFromCastActiveUI());
  panel->connectSucceed_startCastActiveUI();

  // The bar's stop: panel down, count stopped, sharing stopped.
  time.advanceSeconds(5);
  bar.onStopClick();
  EXPECT_EQ(calls.back(), "stop");
  EXPECT_FALSE(panel->connectSucceed_isCastActiveUIVisible());
  EXPECT_FALSE(panel->elapsed().running());
  EXPECT_FALSE(panel->preview().running());

  // Disconnect from the panel.
  panel->connectSucceed_startCastActiveUI();
  QTest::mouseClick(panel->castActiveDisconnectButton(), Qt::LeftButton);
  EXPECT_EQ(calls.back(), "disconnect");
  EXPECT_FALSE(panel->elapsed().running());
}

// While the desktop's own dialog is open nothing is captured yet: the panel and the floating bar
// offer Pause and Stop (and Disconnect), not the controls that would act on a running share, and
// a press that reaches one of those all the same (the floating bar's, one on its way) does
// nothing. The source card names where the choice is made, not a source "Sharing". Once the
// pictures flow, everything is offered again.
TEST_F(PanelFixture, WhileTheDesktopsDialogIsOpenOnlyPauseAndStopAreOffered) {
  session::SharePhase phase = session::SharePhase::AskingDesktop;
  host.state = [&] { return session::CastActiveInputs{.phase = phase}; };
  host.castMore = [this] { calls.push_back("castMore"); };
  panel = std::make_unique<ConnectSucceedCastActiveBriskoUI>(host);
  krlink::KorviaGlobal::setIsCasting(true);  // a share under way can pause
  panel->connectSucceed_startCastActiveUI();
  ASSERT_TRUE(panel->connectSucceed_isCastActiveUIVisible());
  calls.clear();
  auto offered = [&](QWidget* w) { return w->isVisibleTo(&view); };
  QPushButton* notYet[] = {panel->castActiveShareAudioButton(), panel->castActiveFullScreenButton(),
                           panel->castActiveSwitchSourceButton(),
                           panel->castActiveCastMoreButton()};
  auto checkOffered = [&](bool asking) {
    for (QPushButton* b : notYet) EXPECT_EQ(offered(b), !asking) << b->text().toStdString();
    for (QPushButton* b : {panel->castActivePauseButton(), panel->castActiveStopButton(),
                           panel->castActiveDisconnectButton()})
      EXPECT_TRUE(offered(b)) << b->text().toStdString();
    for (session::TopBarButton* b : {bar.audioButton(), bar.fullScreenButton(), bar.sourceButton()})
      EXPECT_EQ(b->isVisibleTo(bar.window()), !asking) << b->iconName();
    for (session::TopBarButton* b : {bar.pauseButton(), bar.stopButton()})
      EXPECT_TRUE(b->isVisibleTo(bar.window())) << b->iconName();
  };
  {
    SCOPED_TRACE("the desktop asks");
    checkOffered(true);
    EXPECT_EQ(panel->castActiveSourceCaption()->text(), ui::LQ("CastActive_SourceAskingSection"));
    EXPECT_EQ(panel->castActiveSourceLabel()->text(), ui::LQ("CastActive_SourceAsking"));
  }

  const bool audioBefore = panel->castActiveAudioSharing();
  for (QPushButton* b : notYet) b->click();
  bar.onSourceClick();
  bar.onFullScreenClick();
  EXPECT_TRUE(calls.empty()) << "acted: " << calls.front();
  EXPECT_TRUE(panel->connectSucceed_isCastActiveUIVisible()) << "the panel stays up";
  EXPECT_FALSE(panel->cameFromCastActiveUI());
  EXPECT_EQ(panel->castActiveAudioSharing(), audioBefore);
  EXPECT_FALSE(defaults->hasKey("KorviaMacShareAudioEnabled"));
  QTest::mouseClick(panel->castActivePauseButton(), Qt::LeftButton);
  EXPECT_EQ(calls.back(), "pause") << "Pause acts: it holds when the share starts";
  QTest::mouseClick(panel->castActivePauseButton(), Qt::LeftButton);

  phase = session::SharePhase::Live;
  panel->connectSucceed_refreshCastActiveState();
  {
    SCOPED_TRACE("pictures flow");
    checkOffered(false);
    EXPECT_EQ(panel->castActiveSourceCaption()->text(), ui::LQ("CastActive_SourceSection"));
    EXPECT_EQ(panel->castActiveSourceLabel()->text(), ui::LQ("CastActive_Screen1"));
  }
  QTest::mouseClick(panel->castActiveSwitchSourceButton(), Qt::LeftButton);
  EXPECT_EQ(calls.back(), "picker");
}

// While the share's sound waits for the sound server, no sound server runs at all or the one that
// runs gives no device, neither the panel's Share Audio nor the floating bar's Audio says it is
// on (no sound goes), yet a click on either still turns the user's own stored choice around, as
// it stands, not as the waiting control looks; once the sound is set up they show the choice
// again.
TEST_F(PanelFixture, WhileTheSoundWaitsTheAudioControlsSaySoAndClicksTurnTheChoice) {
  bool soundWaits = true;
  session::SoundUnavailable unavailable = session::SoundUnavailable::No;
  host.state = [&] {
    return session::CastActiveInputs{.phase = session::SharePhase::Live,
                                     .soundWaits = soundWaits,
                                     .soundUnavailable = unavailable};
  };
  panel = std::make_unique<ConnectSucceedCastActiveBriskoUI>(host);
  panel->connectSucceed_startCastActiveUI();
  auto panelSays = [&] { return panel->castActiveShareAudioButton()->text(); };
  auto barSays = [&] { return bar.audioButton()->titleLabel()->text(); };
  auto stored = [&] { return defaults->boolForKey("KorviaMacShareAudioEnabled"); };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool chosen;
    const char *panelKey, *barKey;
  } steps[] = {
      {"the sound waits", [] {}, true, "CastActive_ShareAudioWaiting", "flotAudioWaiting"},
      {"the bar's click", [&] { bar.onAudioClick(); }, false, "CastActive_ShareAudioOff",
       "flotAudioOff"},
      {"the panel's click", [&] { panel->castActiveShareAudioButton()->click(); }, true,
       "CastActive_ShareAudioWaiting", "flotAudioWaiting"},
      {"the sound is set up",
       [&] {
         soundWaits = false;
         panel->connectSucceed_updateCastActiveShareAudioButton();
       },
       true, "CastActive_ShareAudioOn", "flotAudioOn"},
      {"no sound server runs",
       [&] {
         unavailable = session::SoundUnavailable::NoServer;
         panel->connectSucceed_updateCastActiveShareAudioButton();
       },
       true, "CastActive_ShareAudioNoServer", "flotAudioNoServer"},
      {"the server gives no device",
       [&] {
         unavailable = session::SoundUnavailable::NoDevice;
         panel->connectSucceed_updateCastActiveShareAudioButton();
       },
       true, "CastActive_ShareAudioNoDevice", "flotAudioNoDevice"},
      {"the bar's click with no sound server", [&] { bar.onAudioClick(); }, false,
       "CastActive_ShareAudioOff", "flotAudioOff"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    if (defaults->hasKey("KorviaMacShareAudioEnabled")) {
      EXPECT_EQ(stored(), step.chosen);
    }
    EXPECT_EQ(panel->castActiveAudioSharing(), step.chosen);
    EXPECT_EQ(panelSays(), ui::LQ(step.panelKey));
    EXPECT_EQ(barSays(), ui::LQ(step.barKey));
    const bool on = std::string(step.barKey) == "flotAudioOn";
    EXPECT_EQ(bar.audioButton()->isActive(), on);
    EXPECT_EQ(panel->shareAudioImageName(), on ? "Volume-Share Audio" : "brs_Vector");
    // Why no sound goes, where none goes though the user chose it.
    EXPECT_EQ(panel->castActiveShareAudioButton()->toolTip().isEmpty(), on || !step.chosen);
  }
}

TEST_F(PanelFixture, MinimisingOrHidingTheWindowWhileSharingShowsTheBar) {
  QMainWindow main;
  main.resize(960, 576);
  main.show();
  host.window = [&main]() -> QWidget* { return &main; };
  panel = std::make_unique<ConnectSucceedCastActiveBriskoUI>(host);
  QWidget other;
  other.show();

  other.showMinimized();  // panel not up: nothing
  EXPECT_FALSE(bar.isVisible());
  other.showNormal();

  panel->connectSucceed_startCastActiveUI();
  other.showMinimized();  // any window of the application
  EXPECT_TRUE(bar.isVisible());
  other.showNormal();
  EXPECT_FALSE(bar.isVisible());
  main.hide();  // the application hidden
  EXPECT_TRUE(bar.isVisible());
  main.show();
  EXPECT_FALSE(bar.isVisible());

  panel->connectSucceed_endCastActiveUI();
  main.showMinimized();
  EXPECT_FALSE(bar.isVisible()) << "only while the panel is up";
}

// The bar stands in for the hidden or minimised window; stopping from it brings the window back,
// or nothing of the program would be left on screen.
TEST_F(PanelFixture, StoppingFromTheBarBringsTheWindowBack) {
  QMainWindow main;
  main.resize(960, 576);
  main.show();
  host.window = [&main]() -> QWidget* { return &main; };
  panel = std::make_unique<ConnectSucceedCastActiveBriskoUI>(host);
  for (bool minimise : {false, true}) {
    SCOPED_TRACE(minimise ? "minimised" : "hidden");
    panel->connectSucceed_startCastActiveUI();
    if (minimise) {
      main.showMinimized();
    } else {
      main.hide();
    }
    ASSERT_TRUE(bar.isVisible());
    bar.onStopClick();
    EXPECT_EQ(calls.back(), "stop");
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(main.isMinimized());
    EXPECT_FALSE(bar.isVisible());
  }
}

TEST_F(PanelFixture, EditingTheNameShowsTheNameTheDialogStored) {
  defaults->setString("KorviaMacClientName", "Alice");
  panel->connectSucceed_startCastActiveUI();
  QTest::mouseClick(panel->castActiveEditNameButton(), Qt::LeftButton);
  auto& dialog = korvia::ModifyDeviceNameWindowController::sharedInteractionTipWindow();
  ASSERT_TRUE(dialog.window()->isVisible());
  EXPECT_EQ(dialog.modifyDeviceName_editBox()->text(), "Alice");
  dialog.modifyDeviceName_editBox()->setText("Bob's Laptop");
  dialog.modifyDeviceName_confirmButtonClickAction();
  foundation::DispatchQueue::main().drain();
  EXPECT_FALSE(dialog.window()->isVisible());
  EXPECT_EQ(panel->castActiveNameLabel()->text(), "Bob's Laptop");
  korvia::ModifyDeviceNameWindowController::resetShared();
}

// The connected screen of a link to "Board Room", with the sharing it is given.
struct ConnectedScreenSharingPanel : ::testing::Test {
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    krlink::KorviaGlobal::resetForTesting();
    krlink::KorviaGlobal::setTovyAtvVersion(1);
    auto device = std::make_shared<krlink::Device>();
    device->mDevicename = "Board Room";
    device->mHostIp = "192.168.10.24";
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
  }
  void TearDown() override {
    foundation::DispatchQueue::main().drain();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    krlink::KorviaGlobal::resetForTesting();
  }
  testsupport::VirtualTime time;
};

// The connected screen routes sharing's calls to the panel and the panel's to sharing.
TEST_F(ConnectedScreenSharingPanel, SharingShowsThePanelOverTheHomeContent) {
  auto sharing = std::make_shared<sessiontest::RecordingSharing>();
  session::SessionServices services;
  services.sharing = sharing;
  {
    session::ConnectSucceedViewController screen(services);
    QWidget* view = screen.view();
    QPushButton* share = screen.homeScreen()->shareActionButton();
    ASSERT_TRUE(share->isVisibleTo(view));
    screen.startCastActiveUI();
    auto& panel = screen.castActiveUI();
    EXPECT_TRUE(panel.connectSucceed_isCastActiveUIVisible());
    EXPECT_FALSE(share->isVisibleTo(view)) << "the home content is hidden under the panel";
    // More receivers can be added from the panel, as from the casting panel: the picker opens
    // and a second click closes it.
    auto& picker = korvia::CastMoreWindowController::sharedCastMoreWindow();
    ASSERT_TRUE(panel.castActiveCastMoreButton()->isVisibleTo(view));
    QTest::mouseClick(panel.castActiveCastMoreButton(), Qt::LeftButton);
    EXPECT_TRUE(picker.isShown());
    QTest::mouseClick(panel.castActiveCastMoreButton(), Qt::LeftButton);
    EXPECT_FALSE(picker.isShown());
    QTest::mouseClick(panel.castActiveStopButton(), Qt::LeftButton);
    EXPECT_EQ(sharing->count("stop"), 1);
    EXPECT_FALSE(panel.connectSucceed_isCastActiveUIVisible());
    EXPECT_TRUE(share->isVisibleTo(view));
  }
}

// The window always shows a share that runs. The source picker, opened over a share that was
// still starting, gives way to the sharing panel when the desktop's dialog comes (which leaves
// only Pause and Stop to press) and when the pictures start to flow. Opened over a share whose
// pictures flow (Switch Source on X11) it stays, and says how that share stands and that it goes
// on meanwhile, until the share ends.
TEST_F(ConnectedScreenSharingPanel, ThePickerGivesWayToAShareThatMovesOnAndSaysWhatRuns) {
  auto sharing = std::make_shared<sessiontest::PhasedSharing>();
  session::SessionServices services;
  services.sharing = sharing;
  {
    session::ConnectSucceedViewController screen(services);
    QWidget* view = screen.view();
    auto& panel = screen.castActiveUI();
    auto badge = [&] { return panel.castActiveSharingBadgeLabel()->text().toStdString(); };
    auto pickerShown = [&] { return screen.connectSucceed_isShareSourcePanelVisible(); };
    auto moveOn = [&](session::SharePhase phase) {
      sharing->phase = phase;
      screen.sharePhaseChanged();
    };
    const std::string sharingBadge =
        ui::Localization::format("CastActive_SharingBadgeFormat", {"Board Room"});
    screen.startCastActiveUI();

    // Switch Source while the share starts: the picker says so.
    QTest::mouseClick(panel.castActiveSwitchSourceButton(), Qt::LeftButton);
    ASSERT_TRUE(pickerShown());
    session::ShareSourcePanel& picker = *screen.shareSourcePanel();
    EXPECT_TRUE(picker.shareSourceRunningShareView()->isVisibleTo(view));
    EXPECT_EQ(picker.shareSourceRunningShareBadge()->text().toStdString(),
              ui::Localization::format("CastActive_StartingBadgeFormat", {"Board Room"}));

    // The desktop asks: the panel is back and says so, offering no way to the picker.
    moveOn(session::SharePhase::AskingDesktop);
    EXPECT_FALSE(pickerShown());
    ASSERT_TRUE(panel.connectSucceed_isCastActiveUIVisible());
    EXPECT_EQ(badge(), ui::L("CastActive_AskingDesktopBadge"));
    EXPECT_TRUE(panel.castActivePreviewPlaceholderView()->isVisibleTo(view));
    EXPECT_FALSE(panel.castActiveSwitchSourceButton()->isVisibleTo(view));
    panel.castActiveSwitchSourceButton()->click();
    EXPECT_FALSE(pickerShown());

    // Opened before the pictures came, the picker gives way when they do.
    moveOn(session::SharePhase::Capturing);
    QTest::mouseClick(panel.castActiveSwitchSourceButton(), Qt::LeftButton);
    ASSERT_TRUE(pickerShown());
    moveOn(session::SharePhase::Live);
    EXPECT_FALSE(pickerShown());
    ASSERT_TRUE(panel.connectSucceed_isCastActiveUIVisible());
    EXPECT_EQ(badge(), sharingBadge);
    EXPECT_TRUE(panel.castActiveStopButton()->isVisibleTo(view));
    EXPECT_TRUE(panel.castActivePauseButton()->isVisibleTo(view));

    // Switch Source over pictures that flow: the picker stays, saying what is shared and that
    // it goes on; what the share does next is said there too, and its end takes the line away.
    QTest::mouseClick(panel.castActiveSwitchSourceButton(), Qt::LeftButton);
    ASSERT_TRUE(pickerShown());
    EXPECT_EQ(picker.shareSourceRunningShareBadge()->text().toStdString(), sharingBadge);
    EXPECT_EQ(
        picker.shareSourceRunningShareLabel()->text().toStdString(),
        ui::Localization::format("ShareSource_RunningShareFormat", {ui::L("CastActive_Screen1")}));
    screen.sharePhaseChanged();
    EXPECT_TRUE(pickerShown()) << "no news of the share: the user's choice stays open";
    krlink::DataManage::sharedDataManage().currentConnection()->apply(
        krlink::SessionEvent::LinkSilent);
    EXPECT_EQ(picker.shareSourceRunningShareBadge()->text().toStdString(),
              ui::Localization::format("CastActive_NotAnsweringBadgeFormat", {"Board Room"}));
    moveOn(session::SharePhase::Idle);
    EXPECT_TRUE(pickerShown());
    EXPECT_FALSE(picker.shareSourceRunningShareView()->isVisibleTo(view));
    screen.connectSucceed_hideShareSourcePanel();
  }
}

}  // namespace
