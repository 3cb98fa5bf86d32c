// The moderator dialogs, the reconnecting window and the connected screen's widgets, on Qt's
// offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "SessionFakes.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "session/ConnectSucBriskoBottomBarView.h"
#include "session/ConnectSucGlassCardView.h"
#include "session/ConnectSucceedCastActiveBriskoUI.h"
#include "session/ConnectSucceedViewController.h"
#include "session/MasterControlRequestWindowController.h"
#include "session/MasterControlWarnWindowController.h"
#include "session/ReconnectingWindowController.h"
#include "shell/KorviaGlobalUI.h"
#include "support/VirtualTime.h"

using namespace session;
using namespace sessiontest;

namespace {

// Records the notifications the dialogs post, in order, with whatever else the test logs.
class Journal {
 public:
  // Each callback holds this, so a Journal has to stay where it was constructed while its
  // observations live. The name is captured as a std::string of its own, so each callback logs the
  // name it was registered for.
  Journal() {
    for (const char* name :
         {"iniativeCancelRequestCast", "iniativeCancelRequestIfp", "iniativeCancelFullScreen",
          "iniativeCancelRequestFileShare", "confirmInviteCast", "cancelInviteCast"}) {
      observations_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
          name, [this, name = std::string(name)](const auto&) { entries.push_back(name); }));
    }
  }
  // Public so that a test can append lines from its own callbacks and clear the list between
  // steps. The invitation test does both, which puts replies and notifications into one order.
  std::vector<std::string> entries;

 private:
  // Keeps the handles addObserver returned for as long as the journal lives. Declared after
  // entries, they are destroyed before the list their callbacks write to.
  std::vector<foundation::Observation> observations_;
};

// Sends the release alone, with no press before it. sendEvent delivers before it returns, so the
// caller can check the window on the next line, and the event may live on the stack.
void releaseKey(QWidget* window, int key) {
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(window, &release);
}

// Runs each row twice, by click and by Return. The identifier given to setButton has two uses: it
// selects the notification, and it is the name by which clickButton finds the button.
TEST(WarnDialog, ItsIdentifierChoosesTheNotificationPostedExactlyOnce) {
  struct Row {
    const char* identifier;
    const char* notification;  // null: the button only closes
  };
  const Row rows[] = {
      {"cast_initiativeRequest", "iniativeCancelRequestCast"},
      {"ifp_initiativeRequest", "iniativeCancelRequestIfp"},
      {"cast_initiativeFullScreen", "iniativeCancelFullScreen"},
      {"fileShare_initiativeRequest", "iniativeCancelRequestFileShare"},
      {"cast_timeout", nullptr},
      {"pwd_forbidEnter", nullptr},
  };
  // One shared window serves all rows and other tests, so each row shows it again and sets its
  // message and button anew instead of relying on what the last one left.
  auto& warn = MasterControlWarnWindowController::sharedInteractionTipWindow();
  for (bool byReturn : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.identifier) + (byReturn ? " by Return" : " by click"));
      // A new journal for each row, made before the button is used, so its entries come from this
      // row alone.
      Journal journal;
      warn.showWindow();
      warn.setMessage("Waiting for the moderator");
      warn.setButton("Cancel", row.identifier);
      if (byReturn) {
        releaseKey(warn.window(), Qt::Key_Space);  // other keys do nothing
        EXPECT_TRUE(warn.isVisible());
        releaseKey(warn.window(), Qt::Key_Return);
      } else {
        ASSERT_TRUE(ui::clickButton(warn.window(), row.identifier));
      }
      EXPECT_FALSE(warn.isVisible());
      if (row.notification) {
        // Comparing the whole list catches a second post, and also a post of another name the
        // journal listens for.
        EXPECT_EQ(journal.entries, std::vector<std::string>{row.notification});
      } else {
        EXPECT_TRUE(journal.entries.empty());
      }
    }
  }
}

// runModal blocks until the dialog closes, so everything that happens during the run is queued
// before it as timers. The first closes an unrelated window, the second looks whether the run
// survived that and then closes the dialog itself.
TEST(WarnDialog, ItsModalRunEndsOnlyWhenItsOwnWindowCloses) {
  auto& warn = MasterControlWarnWindowController::sharedInteractionTipWindow();
  warn.setButton("OK", "pwd_forbidEnter");
  warn.showWindow();
  ui::WindowController other("OtherWindow", QSize(200, 100));
  other.showWindow();
  bool runningAfterOtherClosed = false;
  bool ended = false;
  QTimer::singleShot(0, [&] {
    other.close();
    // A second timer gives the modal loop another turn after the other window closed. Read
    // straight after other.close(), isRunningModal could still be true although the loop was about
    // to quit.
    QTimer::singleShot(0, [&] {
      runningAfterOtherClosed = warn.isRunningModal();
      warn.close();
    });
  });
  // A guard so a broken loop fails the test instead of hanging it.
  QTimer guard;
  // Single-shot, so the timer is inactive once it has fired; the last check of this test depends
  // on that.
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (!ended) warn.close();
  });
  // Started before runModal, which does not return until the dialog closes. The five seconds are
  // only used up if the queued close fails to end the run.
  guard.start(5000);
  warn.runModal();
  ended = true;
  EXPECT_TRUE(runningAfterOtherClosed);
  EXPECT_FALSE(warn.isRunningModal());
  EXPECT_FALSE(warn.isVisible());
  EXPECT_TRUE(guard.isActive()) << "the run ended by the dialog's own close, not by the guard";
}

// The reply sink and the notifications write to the same journal, so one comparison proves the
// order: accepting gives "replyCastInvite 1" and then "confirmInviteCast", declining gives
// "replyCastInvite 0" and then "cancelInviteCast".
TEST(InvitationDialog, TheAnswerGoesOutBeforeTheScreenIsTold) {
  Journal journal;
  // The sink is set on the class, not on one window, and refers to this test's local journal, so
  // it has to be removed before the test ends.
  MasterControlRequestWindowController::setReplySink([&](int32_t answer) {
    journal.entries.push_back("replyCastInvite " + std::to_string(answer));
  });
  auto& request = MasterControlRequestWindowController::sharedInteractionTipWindow();

  // With the invite identifier the two buttons carry the invitation's titles, which the next two
  // checks read before the window is even shown.
  request.setConfirmIdentifier(MasterControlRequestWindowController::kInviteIdentifier);
  EXPECT_EQ(request.masterConReq_confirmButton()->text(), "Accept");
  EXPECT_EQ(request.masterConReq_cancelButton()->text(), "Decline");
  request.showWindow();
  request.masterConReq_confirmButton()->click();
  EXPECT_FALSE(request.isVisible());
  request.showWindow();
  request.masterConReq_cancelButton()->click();
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"replyCastInvite 1", "confirmInviteCast",
                                                       "replyCastInvite 0", "cancelInviteCast"}));

  // Any other purpose only closes.
  journal.entries.clear();
  // The shared window still has the invitation's titles here, so they are reset before the OK
  // title is checked for another purpose.
  request.resetTitles();
  request.setConfirmIdentifier("something_else");
  EXPECT_EQ(request.masterConReq_confirmButton()->text(), "OK");
  request.showWindow();
  request.masterConReq_confirmButton()->click();
  EXPECT_FALSE(request.isVisible());
  EXPECT_TRUE(journal.entries.empty());
  // Taken off while the journal still exists; a later reply would otherwise be written to a
  // destroyed list.
  MasterControlRequestWindowController::setReplySink(nullptr);
}

// Looks at the window from inside the callback, the only moment at which the order of closing and
// telling can be seen. windowVisibleWhenTold starts as true so that a callback that never came
// fails the check. window must be set first, as it is used without a null test.
struct CancelRecorder : ReconnectingWindowOperator {
  int calls = 0;
  bool windowVisibleWhenTold = true;
  ReconnectingWindowController* window = nullptr;
  void reconnecting_cancelButtonClick() override {
    ++calls;
    windowVisibleWhenTold = window->isVisible();
  }
};

TEST(ReconnectingWindow, ShowsTheAttemptOfFiveAndCancelClosesBeforeTellingTheOwner) {
  auto& window = ReconnectingWindowController::sharedReconnectingWindow();
  CancelRecorder owner;
  owner.window = &window;
  // The shared window gets a pointer to a local object, so the test sets the delegate back to null
  // before owner goes out of scope.
  window.setReconnectingWindowDelegate(&owner);
  window.showWindow();
  window.showAttempt(1);
  EXPECT_EQ(window.reconnecting_tipContext()->text(), "Reconnecting… attempt 1 of 5");
  window.showAttempt(2);  // the same window, a new message
  EXPECT_EQ(window.reconnecting_tipContext()->text(), "Reconnecting… attempt 2 of 5");
  EXPECT_EQ(window.reconnecting_cancelButton()->text(), "Cancel");
  ASSERT_TRUE(ui::clickButton(window.window(), "reconnecting_cancelButton"));
  EXPECT_EQ(owner.calls, 1);
  EXPECT_FALSE(owner.windowVisibleWhenTold);
  // Without an owner Cancel only closes.
  window.setReconnectingWindowDelegate(nullptr);
  window.showWindow();
  ASSERT_TRUE(ui::clickButton(window.window(), "reconnecting_cancelButton"));
  EXPECT_FALSE(window.isVisible());
  // Still 1 from the first Cancel: the second did not reach the former owner.
  EXPECT_EQ(owner.calls, 1);
}

// The connected screen itself, on a receiver variant without the direct-cast heartbeat and
// without moderation, so no socket is involved.
class ConnectedScreenTest : public ::testing::Test {
 protected:
  // The order matters: in-memory defaults and reset globals come first, then the receiver variant,
  // then the current device, and only then the screen. The tests find the device's name and
  // address in the labels without any further call.
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    krlink::KorviaGlobal::resetForTesting();
    krlink::KorviaGlobal::setTovyAtvVersion(1);
    device_ = std::make_shared<krlink::Device>();
    device_->mHostIp = "127.0.19.2";
    device_->mDevicename = "Board Room";
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device_);
    SessionServices services;
    services.sharing = sharing_;
    screen_ = std::make_unique<ConnectSucceedViewController>(services);
    screen_->view();
    screen_->setConnectSucceedDelegate(&listPage_);
  }
  // The screen goes first, since it holds the address of listPage_. The main queue is drained
  // before the globals and defaults are put back, so work still queued runs against this test's
  // state and not the next one's.
  void TearDown() override {
    screen_.reset();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    foundation::DispatchQueue::main().drain();
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(nullptr);
  }
  // Declared first, so it is in place before the other members are built and is destroyed after
  // them.
  testsupport::VirtualTime time_;
  std::shared_ptr<krlink::Device> device_;
  std::shared_ptr<RecordingSharing> sharing_ = std::make_shared<RecordingSharing>();
  // The screen is given its address, so it must outlive the screen. It is declared before screen_,
  // and TearDown destroys the screen explicitly.
  RecordingListPage listPage_;
  std::unique_ptr<ConnectSucceedViewController> screen_;
};

// Opening the source picker, and the sharing panel after it, leave a window that fits its
// screen at the size it has (they used to set it back to 960 x 576); the picker replaces the
// home page rather than lying over it.
TEST_F(ConnectedScreenTest, ThePickerAndTheSharingPanelKeepTheWindowsSize) {
  korvia::KorviaGlobalUI::reset();
  QMainWindow window;
  korvia::KorviaGlobalUI::setOnlyWindow(&window);
  korvia::KorviaGlobalUI::setContentView(screen_->view());
  window.show();
  // As large as the screen takes, frame included.
  QRect area = window.screen()->availableGeometry();
  // The frame's thickness on each side, as the distance between the outer and the inner rectangle.
  // A client area starting at x 4 in a frame starting at x 0 gives a left margin of 4; without a
  // frame all four are 0.
  QMargins frame(window.geometry().left() - window.frameGeometry().left(),
                 window.geometry().top() - window.frameGeometry().top(),
                 window.frameGeometry().right() - window.geometry().right(),
                 window.frameGeometry().bottom() - window.geometry().bottom());
  // setGeometry places the client area without the frame, so the margins come off first; window
  // and frame together then just fill the available area.
  window.setGeometry(area.marginsRemoved(frame));
  const QSize room = window.size();
  // An assertion, because if the platform had not taken this geometry the later size checks would
  // say nothing about a window that fills its screen.
  ASSERT_EQ(window.geometry(), area.marginsRemoved(frame));
  screen_->connectSucceed_showShareSourcePanel();
  ASSERT_TRUE(screen_->connectSucceed_isShareSourcePanelVisible());
  EXPECT_EQ(window.size(), room);
  EXPECT_FALSE(screen_->homeScreen()->statusCard()->isVisible()) << "replaced, not covered";
  screen_->connectSucceed_hideShareSourcePanel();
  EXPECT_TRUE(screen_->homeScreen()->statusCard()->isVisible());
  screen_->startCastActiveUI();
  EXPECT_EQ(window.size(), room);
  EXPECT_FALSE(screen_->homeScreen()->statusCard()->isVisible());
  screen_->endCastActiveUI();
  // QMainWindow deletes its central widget when it is destroyed. The view is taken out first
  // because the window is local to this test, while the screen lives on until TearDown.
  window.takeCentralWidget();
  korvia::KorviaGlobalUI::reset();
}

// A part's page (the receiver's screen) takes the home content's place above the bottom bar,
// and the home returns when it goes; the sharing panel ranks above it.
TEST_F(ConnectedScreenTest, APartsPageReplacesTheHomeContentAndGivesItBack) {
  // The fixture does not show this view, so isVisible would be false for everything in it.
  // isVisibleTo(view) asks instead whether a widget would show if the view did.
  QWidget* view = screen_->view();
  auto* home = screen_->homeScreen();
  auto* page = new QWidget;
  page->setObjectName("receiverScreenPage");
  screen_->connectSucceed_showPage(page);
  EXPECT_TRUE(page->isVisibleTo(view));
  EXPECT_FALSE(home->statusCard()->isVisibleTo(view)) << "replaced, not covered";
  EXPECT_TRUE(home->bottomBar()->isVisibleTo(view));
  // The panel covers a page that is already open. Ending it must bring back that page and not the
  // home content, so the page is checked again after endCastActiveUI.
  screen_->startCastActiveUI();
  EXPECT_FALSE(page->isVisibleTo(view));
  EXPECT_TRUE(screen_->castActiveUI().castActiveOverlay()->isVisibleTo(view));
  screen_->endCastActiveUI();
  EXPECT_TRUE(page->isVisibleTo(view));
  // The page is read again after this call, so it may be hidden here but not deleted at once.
  screen_->connectSucceed_showPage(nullptr);
  EXPECT_FALSE(page->isVisibleTo(view));
  EXPECT_TRUE(home->statusCard()->isVisibleTo(view));
}

TEST_F(ConnectedScreenTest, ShowsTheReceiverAndFollowsItsName) {
  EXPECT_EQ(screen_->view()->size(), QSize(960, 576));
  ConnectSucHomeScreen* home = screen_->homeScreen();
  ASSERT_TRUE(home && home->isBuilt());
  EXPECT_EQ(home->deviceNameLabel()->text(), "Board Room");
  EXPECT_EQ(home->deviceIpLabel()->text(), "127.0.19.2");
  // The older labels still carry the receiver for the parts that read them, unseen.
  EXPECT_EQ(screen_->connectSucceed_connectDeviceName()->text(), "Board Room");
  EXPECT_FALSE(screen_->connectSucceed_castButton()->isVisibleTo(screen_->view()));
  EXPECT_FALSE(screen_->connectSucceed_fileShareButton()->isVisibleTo(screen_->view()));
  EXPECT_EQ(screen_->session().directCast(), nullptr);

  // A long name is cut so the signal icon stays inside the status card, just after the name.
  screen_->receiverNameChanged(std::string(200, 'W'));
  device_->mDevicename = std::string(200, 'W');
  screen_->connectSucceed_refreshBriskoContent();
  QRect name = home->deviceNameLabel()->geometry();
  QRect signal = screen_->connectSucceed_signalImage()->geometry();
  // A widget's geometry is relative to its parent, so the positions compared below mean something
  // only if the icon lies in the status card.
  EXPECT_EQ(screen_->connectSucceed_signalImage()->parentWidget(), home->statusCard());
  EXPECT_TRUE(screen_->connectSucceed_signalImage()->isVisibleTo(screen_->view()));
  // QRect::right() is the last pixel inside, so one is added to get past the name, then a gap of
  // 6. A name at x 16 and 100 wide has right 115, and the icon starts at 122.
  EXPECT_EQ(signal.x(), name.right() + 1 + 6);
  EXPECT_GE(name.left(), 16);
  EXPECT_LE(signal.right(), home->statusCard()->width() - 16);
  EXPECT_TRUE(home->deviceNameLabel()->text().endsWith(QString::fromUtf8("\u2026")));
  // Without preview support the Mirror card goes.
  screen_->setPreviewButtonHidden(true);
  // isHidden reads the card's own state, so it works although the view around it is not shown.
  EXPECT_TRUE(home->mirrorActionCard()->isHidden());
  screen_->setPreviewButtonHidden(false);
  EXPECT_FALSE(home->mirrorActionCard()->isHidden());
}

// Opens the invitation and the warning together, so that one press of Disconnect has both to
// close.
TEST_F(ConnectedScreenTest, TheDisconnectButtonHandsBackOnceAndClosesTheDialogs) {
  screen_->showInvitation("Alice");
  auto& request = MasterControlRequestWindowController::sharedInteractionTipWindow();
  EXPECT_TRUE(request.isShowingInvitation());
  EXPECT_EQ(request.masterConReq_multiText()->text(), "Alice invites you to share your screen.");
  screen_->showWarn("Master_Forbid", "ConfirmButton", "cast_forbid");
  auto& warn = MasterControlWarnWindowController::sharedInteractionTipWindow();
  EXPECT_TRUE(warn.isVisible());

  ASSERT_TRUE(ui::clickButton(screen_->view(), "connectSucceed_disconnectButton"));
  EXPECT_EQ(listPage_.handBacks, 1);
  EXPECT_FALSE(warn.isVisible());
  EXPECT_FALSE(request.isVisible());
  // The invitation's buttons have their ordinary titles back.
  EXPECT_EQ(request.masterConReq_confirmButton()->text(), "OK");
  EXPECT_EQ(request.masterConReq_cancelButton()->text(), "Cancel");
  // The button has already handed the screen back, so disconnecting again through the method must
  // leave the count at 1.
  screen_->cast_disConnectOperator();
  EXPECT_EQ(listPage_.handBacks, 1);
}

// The source menu: main or extended display for the Share button, the window item inert.
TEST_F(ConnectedScreenTest, TheSourceMenuChoosesTheDisplayToShare) {
  QMenu* menu = screen_->connectSucceed_castSourceMenu();
  ASSERT_TRUE(menu);
  // An assertion, because the rows below index the actions directly.
  ASSERT_EQ(menu->actions().size(), 3);
  QPushButton* source = screen_->connectSucceed_castSourceButton();
  struct Row {
    int item;
    int64_t type;
    const char* title;
    bool mainChecked;
  };
  // The order of the rows matters. Item 1 moves to the extended display, item 2 must then change
  // nothing and so expects the same values, and item 0 goes back, so the main display is checked
  // after a real change.
  for (const Row& row : {Row{1, 1, "ConnectSucceed_CastFromExpandScreen", false},
                         Row{2, 1, "ConnectSucceed_CastFromExpandScreen", false},
                         Row{0, 0, "ConnectSucceed_CastSourceButton", true}}) {
    SCOPED_TRACE(row.item);
    menu->actions()[row.item]->trigger();
    EXPECT_EQ(krlink::KorviaGlobal::getCastSourceType(), row.type);
    EXPECT_EQ(source->text(), ui::LQ(row.title));
    EXPECT_EQ(menu->actions()[0]->isChecked(), row.mainChecked);
    EXPECT_EQ(menu->actions()[1]->isChecked(), !row.mainChecked);
  }
  // The source's label and button are placed again after the title changed.
  EXPECT_EQ(source->x(), screen_->connectSucceed_castSourceLabel()->geometry().right() + 1 + 5);
  source->click();
  // click() has returned with the menu still open, so the menu must not be run in a blocking loop
  // of its own; the test would hang in the click.
  EXPECT_TRUE(menu->isVisible());
  // A popup's position is in screen coordinates, so the button's lower edge plus a gap of 10 is
  // mapped to them before comparing.
  EXPECT_EQ(menu->pos().y(), source->mapToGlobal(QPoint(0, source->height() + 10)).y());
  menu->close();
}

}  // namespace
