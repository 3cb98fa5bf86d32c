/*
 * Drives a real welcome page object with fakes around it: an in-memory defaults store, a delegate
 * that records calls, a clock moved by hand and a network status the test can change. Tests load
 * the page with view(), then press buttons, advance the clock or swap the status, and read the
 * result from the delegate, the store or the widgets. The interface classification is a static
 * function, so it is checked from a table without a page.
 */
#include "connect/WelcomeViewController.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/BottomBar.h"
#include "support/KeyboardReach.h"
#include "support/VirtualTime.h"

namespace {

using korvia::WelcomeEvent;
using korvia::WelcomeViewController;

struct RecordingDelegate : korvia::WelcomeViewControllerDelegate {
  int getStarted = 0;
  std::vector<WelcomeEvent> settings;
  void welcomeViewControllerDidTapGetStarted(WelcomeViewController&) override { ++getStarted; }
  void welcomeViewControllerDidTapSettings(WelcomeViewController&,
                                           const WelcomeEvent& event) override {
    settings.push_back(event);
  }
};

// The page is the last member, so it is destroyed first, while the delegate it was given and the
// status its source reads still exist.
class WelcomePage : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = foundation::UserDefaults::inMemory();
    // The standard store is shared by the whole process; replacing it for each test keeps a mark
    // stored by one test out of the next.
    foundation::UserDefaults::setStandard(defaults);
    page.setDelegate(&delegate);
    // The lambda reads the member at each call, so a test changes what the page sees by assigning
    // `network` and then causing a refresh.
    page.setNetworkStatusSource([this] { return network; });
  }
  testsupport::VirtualTime time;
  std::shared_ptr<foundation::UserDefaults> defaults;
  RecordingDelegate delegate;
  WelcomeViewController::NetworkStatus network{true, "Office"};
  WelcomeViewController page;
};

TEST_F(WelcomePage, MovesOnOnceTwoSecondsAfterItLoads) {
  page.view();
  time.advanceSeconds(1.99);
  EXPECT_EQ(delegate.getStarted, 0);
  // 1.99 s plus 0.01 s reaches exactly 2 s, which pins the moment from both sides; the 10 s after
  // it show that the call is not repeated.
  time.advanceSeconds(0.01);
  EXPECT_EQ(delegate.getStarted, 1);
  time.advanceSeconds(10);
  EXPECT_EQ(delegate.getStarted, 1);
  // Moving on by the timer leaves the key unset; a press of the button stores it.
  EXPECT_FALSE(defaults->hasKey("hasTappedGetStarted"));
}

TEST_F(WelcomePage, WithoutADelegateThePageStays) {
  page.setDelegate(nullptr);
  page.view();
  time.advanceSeconds(3);  // nothing to call, nothing breaks
  EXPECT_TRUE(page.isViewLoaded());
}

TEST_F(WelcomePage, GetStartedIsHiddenAndStoresItsMarkWhenPressed) {
  page.view();
  EXPECT_TRUE(page.getStartedButtonWrapper()->isHidden());
  // click() works on a button that is not on screen, and no time is advanced here, so the one call
  // counted comes from the press and not from the timer.
  page.getStartedButton()->click();
  EXPECT_EQ(delegate.getStarted, 1);
  EXPECT_TRUE(defaults->boolForKey("hasTappedGetStarted"));
}

TEST_F(WelcomePage, SettingsWithoutAMouseEventPassesAMadeUpPress) {
  page.view();
  page.settingsButton()->click();
  // Must stop the test on failure, since the next line indexes the first element.
  ASSERT_EQ(delegate.settings.size(), 1u);
  const WelcomeEvent& e = delegate.settings[0];
  EXPECT_EQ(e.type, "leftMouseDown");
  EXPECT_EQ(e.locationInWindow, QPointF(18, 18));
  EXPECT_EQ(e.clickCount, 1);
  EXPECT_TRUE(e.madeUp);
}

TEST_F(WelcomePage, NetworkStatusShowsTheNameTheFallbackOrNothing) {
  struct Case {
    WelcomeViewController::NetworkStatus status;
    bool shown;
    std::string label;
    ui::BottomBar::Network icon;
  };
  using Net = ui::BottomBar::Network;
  // The second and fourth rows are the same on purpose of order: after the wired row, the label
  // and icon must return to Wi-Fi, so nothing of the earlier state may stick.
  const Case cases[] = {
      {{true, "Office"}, true, "Office", Net::WiFi},
      {{true, ""}, true, ui::L("Welcome_WiFiConnected"), Net::WiFi},
      {{true, "", true}, true, ui::L("Welcome_EthernetConnected"), Net::Wired},
      {{true, ""}, true, ui::L("Welcome_WiFiConnected"), Net::WiFi},
      {{false, "ignored"}, false, "", Net::None},
  };
  page.view();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    network = c.status;
    page.refreshNetworkStatus();
    // isHidden() tells whether the widget itself was hidden; isVisible() would be false
    // throughout, because the page is never shown in a window.
    EXPECT_EQ(!page.networkLabel()->isHidden(), c.shown);
    EXPECT_EQ(!page.wifiIconView()->isHidden(), c.shown);
    if (c.shown) {
      EXPECT_EQ(page.networkLabel()->text().toStdString(), c.label);
      EXPECT_EQ(page.bottomBar()->network(), c.icon);
      EXPECT_FALSE(page.wifiIconView()->pixmap().isNull());
    }
  }
  // A change of the location authorisation refreshes it.
  network = {true, "Lab"};
  // refreshNetworkStatus() is not called here, so "Lab" can reach the label only through the
  // notification; draining the main queue runs work queued there before the check.
  foundation::NotificationCenter::defaultCenter().post("locationAuthorizeChanged");
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(page.networkLabel()->text().toStdString(), "Lab");
}

TEST(WelcomeNetworkStatus, TheInterfaceClassDecidesWiFiOrEthernet) {
  using S = WelcomeViewController::InterfaceState;
  struct Case {
    const char* name;
    std::vector<S> interfaces;
    bool connected, wired;
  };
  // The flags of an interface are up, loopback and Wi-Fi, in that order. Loopback and interfaces
  // that are down count for nothing, and a live Wi-Fi wins over a live wired one: in the "both"
  // row wired is false, while in the last row Wi-Fi is down and wired becomes true.
  const Case cases[] = {
      {"nothing", {}, false, false},
      {"loopback only", {{true, true, false}}, false, false},
      {"wired", {{true, true, false}, {true, false, false}}, true, true},
      {"wired, down", {{false, false, false}}, false, false},
      {"wi-fi", {{true, false, true}}, true, false},
      {"both: the Wi-Fi state", {{true, false, false}, {true, false, true}}, true, false},
      {"wi-fi down, wired up", {{false, false, true}, {true, false, false}}, true, true},
  };
  for (const auto& c : cases) {
    auto status = WelcomeViewController::networkStatusOf(c.interfaces);
    EXPECT_EQ(status.connected, c.connected) << c.name;
    EXPECT_EQ(status.wired, c.wired) << c.name;
  }
}

TEST_F(WelcomePage, LayoutGivesTheDescribedFrames) {
  QWidget* view = page.view();
  EXPECT_EQ(view->size(), QSize(960, 576));
  EXPECT_EQ(page.bottomBar()->geometry(), QRect(0, 540, 960, 36));
  // geometry() is relative to the parent: x is 920 and y is 6, which centres 24 pixels in the
  // bar's 36.
  EXPECT_EQ(page.settingsButton()->geometry(), QRect(960 - 16 - 24, (36 - 24) / 2, 24, 24));
  EXPECT_EQ(page.heroLogoView()->size(), QSize(88, 88));
  EXPECT_EQ(page.titleLabel()->text().toStdString(), ui::L("Welcome_Title"));
  EXPECT_EQ(page.titleLabel()->font().pixelSize(), 32);
  EXPECT_LE(page.subtitleLabel()->width(), 580);
  // The logo, title and subtitle stack sits centred in the area above the bar, logo first.
  QWidget* logo = page.heroLogoView()->parentWidget();
  // Both positions are mapped to the page's view, so they can be compared whichever widgets the
  // logo and title sit in.
  QPoint logoTop = logo->mapTo(view, QPoint(0, 0));
  QPoint titleTop = page.titleLabel()->mapTo(view, QPoint(0, 0));
  // Half of the logo's 88 pixels added to its left edge gives its centre, which must be half of
  // 960.
  EXPECT_EQ(logoTop.x() + 44, 480);
  EXPECT_EQ(titleTop.y(), logoTop.y() + 88 + 3);
  // The bar: the network at its left end, the gear at its right.
  EXPECT_EQ(page.wifiIconView()->x(), 16);
  EXPECT_GT(page.networkLabel()->x(), page.wifiIconView()->geometry().right());
}

}  // namespace

namespace {

TEST_F(WelcomePage, TabReachesTheGearAndMarksIt) {
  QWidget* view = page.view();
  view->resize(960, 576);
  ASSERT_TRUE(testsupport::reachesByTab(page.settingsButton()));
  EXPECT_TRUE(testsupport::showsFocusMark(page.settingsButton()));
}

// Get Started, once shown, takes the focus by Tab and its ring is seen whole around it.
TEST_F(WelcomePage, TabReachesGetStartedAndItsMarkIsSeenWhole) {
  QWidget* view = page.view();
  view->resize(960, 576);
  // The wrapper starts hidden, and Qt's Tab order skips hidden widgets, so it has to be shown
  // before Tab can reach the button.
  page.getStartedButtonWrapper()->show();
  ASSERT_TRUE(testsupport::reachesByTab(page.getStartedButton()));
  EXPECT_TRUE(testsupport::showsFocusMark(page.getStartedButton()));
  EXPECT_TRUE(testsupport::focusMarkIsWhole(page.getStartedButton()));
  // Focus is set directly but with the Tab reason, so the gear is told of it as if the keyboard
  // had brought it there.
  page.settingsButton()->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(testsupport::focusMarkIsWhole(page.settingsButton()));
}

}  // namespace
