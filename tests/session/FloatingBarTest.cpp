/*
 * Drives the floating bar controller with simulated mouse clicks and direct update calls, then
 * checks the notifications, stored settings and button looks that result. The fixture gives each
 * of its tests an empty in-memory defaults store, a new controller and an observer that records
 * posted notification names. Clicks travel outward as notifications, while state comes back in
 * through the update methods, so the tests check the two directions separately. The last test
 * needs no controller and checks a button's colours by itself.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Theme.h"
#include "session/TopFloatingBarController.h"

using session::TopFloatingBarController;

namespace {

struct FloatingBarFixture : ::testing::Test {
  void SetUp() override {
    // The empty store becomes the standard one before the controller is built, so a setting counts
    // as absent until the test itself causes a write.
    defaults = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults);
    bar = std::make_unique<TopFloatingBarController>();
  }
  void TearDown() override {
    // The controller goes while its own store is still the standard one; a new store then keeps
    // this test's settings out of the next.
    bar.reset();
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  std::shared_ptr<foundation::UserDefaults> defaults;
  std::unique_ptr<TopFloatingBarController> bar;
  std::vector<std::string> posted;
  // Created with the fixture, so it is already listening when SetUp builds the bar. Being declared
  // after posted, it is destroyed first and its callback cannot reach a dead vector.
  foundation::Observation all = foundation::NotificationCenter::defaultCenter().addObserver(
      "", [this](const foundation::Notification& n) {
        // Searching from position 0 makes this a starts-with test, so other notifications do not
        // disturb the exact comparisons below.
        if (n.name.rfind("KorviaMac", 0) == 0) posted.push_back(n.name);
      });
};

TEST_F(FloatingBarFixture, EachButtonPostsItsNotification) {
  struct Case {
    session::TopBarButton* button;
    const char* name;
  } cases[] = {{bar->fullScreenButton(), TopFloatingBarController::kFullScreenToggle},
               {bar->sourceButton(), TopFloatingBarController::kSwitchSource},
               {bar->pauseButton(), TopFloatingBarController::kPauseToggle},
               {bar->stopButton(), TopFloatingBarController::kStopCasting}};
  for (const auto& c : cases) {
    // Emptied for each button, so the comparison with a one-element list also fails on a second
    // post or a neighbour's notification.
    posted.clear();
    QTest::mouseClick(c.button, Qt::LeftButton);
    EXPECT_EQ(posted, std::vector<std::string>{c.name});
  }
  posted.clear();
  // Minimizing is handled inside the bar: it changes state without posting any of the recorded
  // names.
  QTest::mouseClick(bar->minimizeButton(), Qt::LeftButton);
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(bar->isMinimized());
  EXPECT_EQ(bar->sourceButton()->titleLabel()->text(), "Source");
}

TEST_F(FloatingBarFixture, TheAudioButtonStoresTheSettingAndWaitsForTheStateUpdate) {
  // Absent setting: active.
  ASSERT_TRUE(bar->audioButton()->isActive());
  EXPECT_EQ(bar->audioButton()->iconName(), "Volume-Up-Fill_tb");
  EXPECT_EQ(bar->audioButton()->titleLabel()->text(), "Audio: On");
  std::vector<bool> values;
  // The observation is held in a local so that it lasts for the whole test.
  auto o = foundation::NotificationCenter::defaultCenter().addObserver(
      TopFloatingBarController::kShareAudioChanged,
      [&](const foundation::Notification& n) { values.push_back(*n.objectAs<bool>()); });
  QTest::mouseClick(bar->audioButton(), Qt::LeftButton);
  EXPECT_EQ(values, std::vector<bool>{false});
  // The key must exist as well as read false, because an absent setting shows as active and would
  // mean the click stored nothing.
  ASSERT_TRUE(defaults->hasKey(TopFloatingBarController::kShareAudioKey));
  EXPECT_FALSE(defaults->boolForKey(TopFloatingBarController::kShareAudioKey));
  EXPECT_TRUE(bar->audioButton()->isActive()) << "not restyled by the click itself";
  EXPECT_EQ(bar->audioButton()->iconName(), "Volume-Up-Fill_tb");
  // This call, not the click, changes the icon, the active flag and the label text.
  bar->updateAudioButtonState(false);
  EXPECT_FALSE(bar->audioButton()->isActive());
  EXPECT_EQ(bar->audioButton()->iconName(), "Volume-Off-Fill_tb");
  EXPECT_EQ(bar->audioButton()->titleLabel()->text(), "Audio: Off") << "said, not only coloured";
}

TEST_F(FloatingBarFixture, CollapseAroundTheCentreAndStateUpdates) {
  QWidget* w = bar->window();
  // The centre is 445 + 550 / 2 = 720, so a collapsed width of 133 starts at 720 - 66.5 = 653.5.
  w->setGeometry(445, 4, 550, 40);
  bar->onMinimizeClick();
  EXPECT_EQ(w->geometry(), QRect(654, 4, 133, 40));  // 653.5 rounded away from zero
  EXPECT_TRUE(bar->collapsibleStack()->isHidden());
  EXPECT_EQ(bar->minimizeButton()->iconName(), "tb_Show");
  bar->onMinimizeClick();
  EXPECT_EQ(w->geometry().width(), 550);
  // Rounding to 654 moved the centre to 720.5, and expanding gives 720.5 - 275 = 445.5, hence the
  // tolerance of one pixel.
  EXPECT_NEAR(w->geometry().x(), 445, 1);
  EXPECT_FALSE(bar->collapsibleStack()->isHidden());

  bar->updateTimerString("75:03");
  EXPECT_EQ(bar->timerLabel()->text(), "75:03");
  bar->updatePauseButtonState(true);
  EXPECT_EQ(bar->pauseButton()->iconName(), "tb_replay");
  bar->updateFullScreenButtonState(true);
  EXPECT_EQ(bar->fullScreenButton()->iconName(), "Fullscreen-Exit-Fill");

  bar->hideBar();  // hidden: nothing
  EXPECT_FALSE(bar->isVisible());
  bar->showBar();
  // Shows are not counted: after two of them a single hide is enough.
  bar->showBar();
  EXPECT_TRUE(bar->isVisible());
  bar->hideBar();
  EXPECT_FALSE(bar->isVisible());
}

TEST(TopBarButtonLook, StopActiveHoverAndPlain) {
  session::TopBarButton stop("tb_Stop", "Stop", {63, 26}, nullptr);
  stop.setIsStopButton(true);
  using ui::theme::Role;
  EXPECT_EQ(stop.backgroundColour(), ui::theme::color(Role::Danger));
  stop.setDown(true);
  // The pressed state is set from code, so the look is refreshed explicitly before the colour is
  // read.
  stop.updateAppearance();
  EXPECT_EQ(stop.backgroundColour(), ui::theme::color(Role::Danger).darker(125))
      << "a pressed stop button turns darker red";

  session::TopBarButton plain("tb_Source", "Source", {75, 26}, nullptr);
  EXPECT_EQ(plain.backgroundColour(), QColor(Qt::transparent));
  plain.setMouseOver(true);
  EXPECT_EQ(plain.backgroundColour(), ui::theme::color(Role::Accent));
  // Hover is cleared first, so the foreground checked next comes from the active state alone.
  plain.setMouseOver(false);
  plain.setIsActive(true);
  EXPECT_EQ(plain.foregroundColour(), ui::theme::color(Role::OnAccent));
}

}  // namespace
