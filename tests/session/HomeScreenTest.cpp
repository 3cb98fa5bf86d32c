// The connected screen's home: its layout, the network group, the action cards' press, the
// signal icon fed by the network diagnosis, and the connected toast. Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <vector>

#include "SessionFakes.h"
#include "app/ConnectedScreenParts.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Theme.h"
#include "platform/ui/Toast.h"
#include "session/ConnectSucActionCardButton.h"
#include "session/ConnectSucBriskoBottomBarView.h"
#include "session/ConnectSucGlassCardView.h"
#include "session/ConnectSucceedViewController.h"
#include "session/ReconnectingWindowController.h"
#include "session/SessionPageStack.h"
#include "session/ShareSourcePanel.h"
#include "shell/KRNetworkDiagnosisManager.h"
#include "shell/NetworkDiagnosisWindowController.h"
#include "shell/ToastManager.h"
#include "support/KeyboardReach.h"
#include "support/VirtualTime.h"

using namespace session;
using namespace sessiontest;

namespace {

// How many views of a kind live under a widget (these views have no meta-object of their own).
template <typename T>
int countOf(QWidget* root) {
  int n = 0;
  for (QWidget* w : root->findChildren<QWidget*>()) n += dynamic_cast<T*>(w) != nullptr;
  return n;
}

struct HomeFixture : ::testing::Test {
  QWidget view;
  ConnectSucHomeScreen::NetworkStatus network{true, "Office"};
  std::vector<std::string> actions;
  std::unique_ptr<ConnectSucHomeScreen> home;

  void SetUp() override {
    view.resize(960, 576);
    ConnectSucHomeScreen::Actions a;
    a.shareScreen = [this] { actions.push_back("share"); };
    a.mirrorPanel = [this] { actions.push_back("mirror"); };
    a.fileShare = [this] { actions.push_back("file"); };
    a.settings = [this](QWidget* anchor) { actions.push_back(anchor ? "settings" : "no anchor"); };
    a.disconnect = [this] { actions.push_back("disconnect"); };
    home = std::make_unique<ConnectSucHomeScreen>(&view, a, [this] { return network; });
    home->build();
    home->refreshContent("Board Room", "192.168.10.24");
    home->refreshNetworkStatus();
  }
};

// The connected screen's pages take turns by rank, whatever order they were made in, and the
// stack never changes what a panel set on its own root.
TEST(SessionPageStackTest, TheHighestRankedShownRootIsSeenAndTheRootsKeepTheirOwnFlags) {
  QWidget host;
  auto* stack = new SessionPageStack(&host);
  auto* home = new QWidget;
  auto* sharing = new QWidget;
  auto* permission = new QWidget;
  sharing->hide();
  permission->hide();
  stack->addPage(home, SessionPageStack::kHome);
  stack->addPage(sharing, SessionPageStack::kSharing);
  stack->addPage(permission, SessionPageStack::kPermission);  // made last, ranked lower
  host.show();
  EXPECT_EQ(stack->currentPage(), stack->pageOf(home));
  sharing->show();
  permission->show();
  EXPECT_EQ(stack->currentPage(), stack->pageOf(sharing));
  EXPECT_FALSE(permission->isHidden()) << "its own flag stays as its panel set it";
  EXPECT_FALSE(permission->isVisible()) << "but its page is not shown";
  sharing->hide();
  EXPECT_EQ(stack->currentPage(), stack->pageOf(permission));
  permission->hide();
  EXPECT_EQ(stack->currentPage(), stack->pageOf(home));
  EXPECT_TRUE(home->isVisible());
}

TEST_F(HomeFixture, BuildsOnceAndLaysOutTheCardsAndTheBar) {
  home->build();
  EXPECT_EQ(countOf<ConnectSucGlassCardView>(&view), 3);
  EXPECT_EQ(countOf<ConnectSucBriskoBottomBarView>(&view), 1);
  // 960 x 576: the toast row across the top (its room kept while no toast shows), under it the
  // page: the bar at the bottom, the cards centred between the header gap and the bar, the
  // status card as tall as the room leaves it (480 at most).
  const int row = home->toastArea()->sizeHint().height();
  EXPECT_EQ(home->toastArea()->geometry(), QRect(0, 0, 960, row));
  const int bar = 576 - row - 36;
  EXPECT_EQ(home->bottomBar()->geometry(), QRect(0, bar, 960, 36));
  EXPECT_EQ(home->statusCard()->geometry(), QRect(24, 32, 438, std::min(480, bar - 32 - 12)));
  QRect column = home->actionsColumn()->geometry();
  EXPECT_EQ(column.x(), 24 + 438 + 20);
  EXPECT_EQ(column.right(), 960 - 24 - 1);
  EXPECT_NEAR(column.center().y(), (20 + bar) / 2, 1);
  EXPECT_EQ(home->shareActionCard()->height(), 108);
  EXPECT_EQ(home->mirrorActionCard()->y(), home->shareActionCard()->geometry().bottom() + 1 + 16);
  EXPECT_EQ(home->shareActionCard()->briskoGlassStyle(), 1);
  EXPECT_EQ(home->statusCard()->briskoCornerRadius(), 20);
  // The pages' one bottom bar: the gear at its right end, the file button just before it.
  EXPECT_EQ(home->settingsButton(), home->bottomBar()->gearButton());
  EXPECT_EQ(home->settingsButton()->geometry().right(), 960 - 16 - 1);
  EXPECT_EQ(home->settingsButton()->geometry().center().y(), 36 / 2 - 1);
  EXPECT_LT(home->fileShareButton()->geometry().right(), home->settingsButton()->x());

  // Following the view's size.
  view.show();
  view.resize(1100, 640);
  EXPECT_EQ(home->bottomBar()->geometry(), QRect(0, 640 - row - 36, 1100, 36));
  EXPECT_EQ(home->statusCard()->width(), 1100 / 2 - 42);

  // Another panel hides only the status card and the action column.
  home->setMainContentHidden(true);
  EXPECT_TRUE(home->statusCard()->isHidden());
  EXPECT_TRUE(home->actionsColumn()->isHidden());
  EXPECT_FALSE(home->bottomBar()->isHidden());
}

// The connected page shows the network as the other pages do: a wired link too, with its own
// mark (it once showed nothing there).
TEST_F(HomeFixture, TheNetworkGroupShowsTheNetworkAsEveryPageDoes) {
  struct Row {
    ConnectSucHomeScreen::NetworkStatus status;
    bool shown;
    const char* text;
  } rows[] = {{{true, "Office"}, true, "Office"},
              {{true, ""}, true, "Connected"},        // the name cannot be read
              {{false, "", true}, true, "Ethernet"},  // a wired link only
              {{false, "", false}, false, nullptr}};  // no network
  QImage wifiMark;
  for (const auto& row : rows) {
    network = row.status;
    home->refreshNetworkStatus();
    for (QWidget* w : {static_cast<QWidget*>(home->networkLabel()), home->networkDotView(),
                       static_cast<QWidget*>(home->wifiIconView())}) {
      EXPECT_EQ(w->isVisibleTo(&view), row.shown) << row.status.name;
    }
    if (row.text) {
      EXPECT_EQ(home->networkLabel()->text(), row.text);
    }
    // The mark says which link it is.
    QImage mark = home->wifiIconView()->pixmap().toImage();
    if (row.status.wifi) wifiMark = mark;
    if (row.status.wired) {
      EXPECT_NE(mark, wifiMark);
    }
    // With or without a name, the file button and the gear stay at the bar's right end.
    EXPECT_EQ(home->settingsButton()->geometry().right(), 960 - 16 - 1) << row.status.name;
    EXPECT_GT(home->fileShareButton()->x(), 960 / 2) << row.status.name;
  }
}

TEST_F(HomeFixture, ButtonsAndCardsReachTheirActions) {
  home->shareActionButton()->click();
  home->mirrorActionButton()->click();
  home->fileShareButton()->click();
  home->settingsButton()->click();
  home->disconnectButton()->click();
  EXPECT_EQ(actions,
            (std::vector<std::string>{"share", "mirror", "file", "settings", "disconnect"}));
  // Receivers that take no files have no file-share button; an empty name hides the label.
  home->refreshFileShareButton(true);
  EXPECT_TRUE(home->fileShareButton()->isHidden());
  EXPECT_FALSE(home->fileShareButton()->isEnabled());
  home->refreshContent("", "192.168.10.24");
  EXPECT_TRUE(home->deviceNameLabel()->isHidden());
  EXPECT_EQ(home->deviceIpLabel()->text(), "192.168.10.24");
}

TEST_F(HomeFixture, APressDimsTheCardAndLettingGoAnywhereRestoresIt) {
  view.show();
  auto* button = home->shareActionButton();
  auto* card = home->shareActionCard();
  for (bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "released inside" : "released outside");
    actions.clear();
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(button->briskoShowsPressedAppearance());
    EXPECT_NEAR(card->tintAlpha(), ConnectSucGlassCardView::kPressedTint, 0.01);
    EXPECT_NEAR(button->titleLabel()->palette().color(QPalette::WindowText).alphaF(), 0.35, 0.01);
    QPoint release = inside ? QPoint(30, 30) : QPoint(button->width() + 40, -30);
    QTest::mouseRelease(button, Qt::LeftButton, {}, release);
    EXPECT_FALSE(button->briskoShowsPressedAppearance());
    EXPECT_NEAR(card->tintAlpha(), ConnectSucGlassCardView::kTint, 0.01);
    EXPECT_EQ(button->titleLabel()->palette().color(QPalette::WindowText),
              ui::theme::color(ui::theme::Role::Text));
    EXPECT_EQ(actions.size(), inside ? 1u : 0u);
  }
}

// The whole screen with the application's diagnosis over a measure whose echoes the test sends.
struct FakePinger final : net::PingClient {
  std::weak_ptr<net::PingClientDelegate> delegate;
  void setUp(std::function<void(bool, const std::string&)> done) override {
    foundation::DispatchQueue::main().async([done] { done(true, ""); });
  }
  void startPinging() override {}
  void stop() override {}
};

struct PreviewButtonCounter : RecordingPreview {
  int presses = 0;
  void previewButtonClick() override { ++presses; }
};

class HomeScreenSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    krlink::KorviaGlobal::resetForTesting();
    krlink::KorviaGlobal::setTovyAtvVersion(1);  // no direct-cast socket
    device_ = std::make_shared<krlink::Device>();
    device_->mHostIp = "127.0.19.5";
    device_->mDevicename = "Board Room";
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device_);
  }
  void TearDown() override {
    screen_.reset();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    foundation::DispatchQueue::main().drain();
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(nullptr);
  }
  void open() {
    SessionServices services;
    services.sharing = std::make_shared<RecordingSharing>();
    services.preview = preview_;
    services.diagnosis = std::make_shared<korvia::ConnectedNetworkDiagnosis>(&manager_, &window_);
    screen_ = std::make_unique<ConnectSucceedViewController>(services);
    screen_->view();
    screen_->setConnectSucceedDelegate(&listPage_);
    foundation::DispatchQueue::main().drain();
  }
  testsupport::VirtualTime time_;
  std::shared_ptr<krlink::Device> device_;
  std::vector<FakePinger*> pingers_;
  KRNetworkDiagnosisManager manager_{
      [this](const net::PingClientOptions&, std::weak_ptr<net::PingClientDelegate> d) {
        auto p = std::make_unique<FakePinger>();
        p->delegate = d;
        pingers_.push_back(p.get());
        return p;
      }};
  NetworkDiagnosisWindowController window_{manager_};
  std::shared_ptr<PreviewButtonCounter> preview_ = std::make_shared<PreviewButtonCounter>();
  RecordingListPage listPage_;
  std::unique_ptr<ConnectSucceedViewController> screen_;
};

// Every page of the connected screen: Tab walks each control in the order they stand on screen
// and each shows the focus mark while it has the focus.
TEST_F(HomeScreenSessionTest, TabWalksEveryControlOfEachPageInVisualOrderAndMarksIt) {
  struct PageCase {
    const char* name;
    std::function<QWidget*()> show;  // the page: the screen's view or the panel over it
    size_t fewestControls;
  };
  std::vector<PageCase> pages = {
      {"connected home", [this] { return screen_->view(); }, 5},
      {"sharing panel",
       [this] {
         screen_->startCastActiveUI();
         return screen_->view();
       },
       5},
      {"source picker",
       [this] {
         screen_->connectSucceed_showShareSourcePanel();
         return screen_->shareSourcePanel()->shareSourcePanel();
       },
       8},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    open();
    QWidget* window = screen_->view();
    window->resize(960, 576);
    QWidget* shown = page.show();
    foundation::DispatchQueue::main().drain();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(testsupport::tabWalksInVisualOrderWithMarks(shown, page.fewestControls));
    screen_.reset();
  }
}

TEST_F(HomeScreenSessionTest, EscapeInTheSourcePickerGoesBack) {
  open();
  screen_->connectSucceed_showShareSourcePanel();
  ASSERT_TRUE(screen_->connectSucceed_isShareSourcePanelVisible());
  QTest::keyClick(screen_->shareSourcePanel()->shareSourceBackButton(), Qt::Key_Escape);
  EXPECT_FALSE(screen_->connectSucceed_isShareSourcePanelVisible());
}

TEST_F(HomeScreenSessionTest, TheSignalIconFollowsTheDiagnosisAndOpensItsWindow) {
  open();
  ASSERT_EQ(pingers_.size(), 1u) << "the set-up starts measuring the receiver";
  EXPECT_EQ(manager_.targetHost(), "127.0.19.5");
  auto* icon = static_cast<KRNetworkSignalImageView*>(screen_->connectSucceed_signalImage());
  EXPECT_EQ(icon->imageName(), "ic_signal_yellow");
  EXPECT_EQ(icon->toolTip(), "Network: Checking\nLatency: measuring…");

  struct Row {
    double seconds;
    const char* image;
    const char* tooltip;
  } rows[] = {{0.030, "ic_signal_green", "Network: Good\nLatency: 30 ms"},
              {0.0705, "ic_signal_yellow", "Network: Fair\nLatency: 71 ms"},
              {0.250, "ic_signal_red", "Network: Poor\nLatency: 250 ms"}};
  for (const auto& row : rows) {
    pingers_[0]->delegate.lock()->pingDidReceiveReply(row.seconds);
    foundation::DispatchQueue::main().drain();
    EXPECT_EQ(icon->imageName(), row.image);
    EXPECT_EQ(icon->toolTip(), row.tooltip);
  }

  // A click opens the diagnosis window over the screen's window.
  QWidget host;
  host.resize(960, 576);
  screen_->view()->setParent(&host);
  host.show();
  QTest::mouseClick(icon, Qt::LeftButton);
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(window_.hostWindow(), &host);
  EXPECT_EQ(window_.currentRttField()->text(), "250");

  // Disconnecting closes the window and resets the measure: the icon is back to checking.
  screen_->connectSucceed_disconnectButtonClickAction();
  EXPECT_EQ(listPage_.handBacks, 1);
  EXPECT_FALSE(window_.isVisible());
  EXPECT_EQ(manager_.currentRttMs(), -1);
  EXPECT_FALSE(manager_.isPinging());
  screen_->view()->setParent(nullptr);
}

// The main window may take the screen's view down before the screen itself goes (quitting):
// a later update of the measure, and the teardown's reset, touch nothing that went with it.
TEST_F(HomeScreenSessionTest, UpdatesAfterTheViewWentTouchNothing) {
  open();
  delete screen_->view();
  pingers_[0]->delegate.lock()->pingDidReceiveReply(0.020);
  foundation::DispatchQueue::main().drain();
  manager_.resetDiagnosis();
  screen_->connectSucceed_refreshBriskoContent();
  screen_->connectSucceed_refreshBriskoMirrorVisibility();
  EXPECT_FALSE(screen_->homeScreen()->isLive());
}

TEST_F(HomeScreenSessionTest, TheHomeScreenGreetsAndActsForTheReceiver) {
  struct Row {
    const char* name;
    const char* toast;
  } rows[] = {{"Board Room", "Connected to Board Room"}, {"", "Connected to "}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.toast);
    device_->mDevicename = row.name;
    open();
    // The greeting is a row of the page's own, above the cards.
    EXPECT_EQ(screen_->homeScreen()->toastArea()->shownTexts(), QStringList{row.toast});
    EXPECT_EQ(screen_->homeScreen()->deviceNameLabel()->isHidden(), std::string(row.name).empty());
    screen_.reset();
  }

  // Servers of type 2 take files only from receivers of type 1.
  krlink::KorviaGlobal::setServerType(2);
  device_->rxType = 0;
  open();
  EXPECT_TRUE(screen_->homeScreen()->fileShareButton()->isHidden());
  screen_.reset();
  device_->rxType = 1;
  open();
  EXPECT_FALSE(screen_->homeScreen()->fileShareButton()->isHidden());

  // The Mirror card runs the preview decision; a second build changes nothing.
  screen_->homeScreen()->mirrorActionButton()->click();
  EXPECT_EQ(preview_->presses, 1);
  auto* card = screen_->homeScreen()->statusCard();
  screen_->connectSucceed_applyBriskoUI();
  EXPECT_EQ(screen_->homeScreen()->statusCard(), card);
  EXPECT_EQ(countOf<ConnectSucGlassCardView>(screen_->view()), 3);
}

// While a dropped share is tried again, the window names the receiver and the page under it
// says reconnecting; once it is over, connected again.
TEST_F(HomeScreenSessionTest, ReconnectingIsSaidByTheWindowAndThePage) {
  open();
  QLabel* badge = screen_->homeScreen()->statusBadgeLabel();
  EXPECT_EQ(badge->text(), "Connected");
  screen_->showReconnecting(2);
  auto& window = ReconnectingWindowController::sharedReconnectingWindow();
  EXPECT_EQ(window.reconnecting_tipContext()->text(), "Reconnecting to Board Room… attempt 2 of 5");
  EXPECT_EQ(badge->text(), "Reconnecting…");
  EXPECT_TRUE(screen_->homeScreen()->toastArea()->shownTexts().isEmpty())
      << "no \"Connected to\" over a page that says reconnecting";
  screen_->closeReconnecting();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(badge->text(), "Connected");
}

// The greeting says the receiver is connected: a disconnect inside its 3 s takes it down.
TEST_F(HomeScreenSessionTest, TheConnectedToastGoesWithTheConnection) {
  open();
  auto* toasts = screen_->homeScreen()->toastArea();
  ASSERT_EQ(toasts->shownTexts().size(), 1);
  screen_->connectSucceed_disconnectButtonClickAction();
  EXPECT_TRUE(toasts->shownTexts().isEmpty());
}

}  // namespace

namespace {

TEST_F(HomeFixture, TabReachesTheGearAndTheActionButtonsAndMarksThem) {
  for (QWidget* control : std::initializer_list<QWidget*>{
           home->shareActionButton(), home->mirrorActionButton(), home->settingsButton()}) {
    ASSERT_TRUE(testsupport::reachesByTab(control)) << ui::identifier(control);
    EXPECT_TRUE(testsupport::showsFocusMark(control)) << ui::identifier(control);
  }
}

}  // namespace
