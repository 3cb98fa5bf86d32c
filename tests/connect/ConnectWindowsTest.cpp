// The connect flow's windows, driven through their controls (offscreen platform).
#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "connect/ConnectFlow.h"
#include "connect/ConnectFlowWindows.h"
#include "connect/ConnectTipWindowController.h"
#include "connect/EnterPinWindowController.h"
#include "connect/PinOrIpFailWindowController.h"
#include "connect/QDCustomBtn.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "shell/ConnectedScreen.h"
#include "shell/KorviaGlobalUI.h"

using namespace korvia;

namespace {

// Records the given notifications posted to the default centre, by name. The observers capture
// this object's address, so an instance must stay where it was constructed: what they hear goes to
// the original, not to a copy.
struct Posted {
  explicit Posted(std::vector<std::string> names) {
    for (auto& n : names) {
      // The callback takes its own copy of the name, because the names parameter is gone once the
      // constructor returns.
      tokens.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
          n, [this, n](const foundation::Notification&) { seen.push_back(n); }));
    }
  }
  std::vector<foundation::Observation> tokens;
  // Names in order of arrival, repeats included, so a test can check both the order and a double
  // post.
  std::vector<std::string> seen;
};

TEST(EnterPinWindowTest, ConfirmCancelAndTheEmptyTip) {
  // The controller is one shared instance, so its window and text outlast a test; that is why the
  // test closes it at the end.
  auto& w = EnterPinWindowController::sharedInteractionTipWindow();
  std::vector<std::string> passwords;
  w.setPincodeCB([&](const std::string& p) { passwords.push_back(p); });
  w.showWindow();
  // Empty: the tip shows and the window stays.
  w.enterPin_confirmButtonClickAction();
  EXPECT_FALSE(w.enterPin_inputEmptyTip()->isHidden());
  EXPECT_TRUE(w.window()->isVisible());
  // Typing hides the tip; the formatter stops at 8 characters.
  QTest::keyClicks(w.enterPin_pinTextField(), "abcdefghij");
  EXPECT_TRUE(w.enterPin_inputEmptyTip()->isHidden());
  // Ten keys were typed: "a" to "h" are kept, "i" and "j" are dropped.
  EXPECT_EQ(w.tmpEditVal(), "abcdefgh");
  // Return (on key-up) confirms.
  QTest::keyClick(w.enterPin_pinTextField(), Qt::Key_Return);
  // Exactly one entry also proves that the earlier confirm with an empty field never reached the
  // callback.
  EXPECT_EQ(passwords, std::vector<std::string>{"abcdefgh"});
  EXPECT_FALSE(w.window()->isVisible());
  EXPECT_TRUE(w.enterPin_pinTextField()->text().isEmpty());

  // Registered after the confirmed round, so what it records comes from the cancel below.
  Posted posted({"showDev_enterPinWindowIsClose", "searchDev_enterPinWindowIsClose"});
  w.showWindow();
  QTest::keyClicks(w.enterPin_pinTextField(), "x1");
  ui::clickButton(w.window(), "enterPin_cancelButton");
  // Cancel posts for both pages, the showDev name first; the comparison fixes that order.
  EXPECT_EQ(posted.seen, (std::vector<std::string>{"showDev_enterPinWindowIsClose",
                                                   "searchDev_enterPinWindowIsClose"}));
  // Still the one password from before: cancelling hands over nothing, although "x1" was typed.
  EXPECT_EQ(passwords.size(), 1u);
  EXPECT_FALSE(w.window()->isVisible());

  // Closing any window empties the field.
  w.showWindow();
  QTest::keyClicks(w.enterPin_pinTextField(), "zz");
  // An unrelated top-level widget: its closing is enough to clear the PIN field, while the PIN
  // window itself has not been closed.
  QWidget other;
  other.show();
  other.close();
  EXPECT_TRUE(w.enterPin_pinTextField()->text().isEmpty());
  w.close();
}

// Turns each cancel callback into one string that holds both the page and the flag, so a call to
// the wrong method and a wrong flag both show up in a single comparison.
struct TipRecorder : ConnectTipOperator {
  std::vector<std::string> calls;
  void showDev_cancelButtonClickOperator(bool ip) override {
    calls.push_back(ip ? "showDev ip" : "showDev pin");
  }
  void searchDev_cancelButtonClickOperator(bool ip) override {
    calls.push_back(ip ? "searchDev ip" : "searchDev pin");
  }
};

TEST(ConnectTipWindowTest, CancelRoutesByIdentifierAndClosingIsAnnounced) {
  auto& tip = ConnectTipWindowController::sharedConnectTipWindow();
  TipRecorder rec;
  tip.setConnectTipDelegate(&rec);
  // Identifier and the delegate call it must lead to. The last identifier names neither page, so
  // the delegate must hear nothing, yet the window still has to close and announce it.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"showDev_ByIpConnect", "showDev ip"},
      {"showDev_ByPinConnect", "showDev pin"},
      {"searchDev_ByIpConnect", "searchDev ip"},
      {"searchDev_ByPinConnect", "searchDev pin"},
      {"somethingElse", ""},
  };
  for (const auto& [id, expected] : table) {
    // The recorder serves all rows, so it is emptied for each one; Posted is made anew in each
    // pass and needs no clearing.
    rec.calls.clear();
    Posted posted({"showDev_connectTipWindowIsClose", "searchDev_connectTipWindowIsClose"});
    tip.configure("Connecting", "Cancel", id);
    tip.showWindow();
    tip.connectTip_cancelButtonClickAction();
    EXPECT_EQ(rec.calls,
              expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected})
        << id;
    EXPECT_FALSE(tip.window()->isVisible());
    // Two posts for each row: the closing is announced to both pages whatever the identifier,
    // unlike the delegate call, which is routed.
    EXPECT_EQ(posted.seen.size(), 2u) << id;
  }
  // The recorder is a local and the controller is shared, so the pointer has to be taken back
  // before the recorder is destroyed.
  tip.setConnectTipDelegate(nullptr);
}

TEST(FailWindowTest, ReEnterActsByIdentifier) {
  auto& fail = PinOrIpFailWindowController::sharedInteractionTipWindow();
  int reEnters = 0;
  fail.setReEnterHandler([&] { ++reEnters; });
  // "Try Again" is the window's marked default button, a button like every dialog's.
  QPushButton* tryAgain = nullptr;
  for (auto* b : fail.window()->findChildren<QPushButton*>())
    if (b->text() == ui::LQ("PinOripFail_ReEnterButton")) tryAgain = b;
  // Stops the test here if no button carries the title, since the next lines dereference the
  // pointer.
  ASSERT_NE(tryAgain, nullptr);
  EXPECT_TRUE(tryAgain->isDefault());
  EXPECT_EQ(fail.defaultButton(), tryAgain);
  for (const char* id : {"ipOrPinConnect", "pinCheckFail"}) {
    fail.setReEnterIdentifier(id);
    fail.showWindow();
    QTest::keyClick(fail.window(), Qt::Key_Return);  // Return acts as the button
    EXPECT_FALSE(fail.window()->isVisible()) << id;
  }
  // The count spans both passes: Return closes the window for either identifier, but just one of
  // them runs the handler.
  EXPECT_EQ(reEnters, 1);
}

TEST(FailWindowTest, TheTextSaysWhatFailedAndTheAttemptsLeft) {
  auto& fail = PinOrIpFailWindowController::sharedInteractionTipWindow();
  // Writes to the same shared failure window that fail refers to, which is why the text can be
  // read back there.
  ConnectFlowWindows windows("showDev", ConnectFlowWindows::Page{});
  struct Row {
    ConnectFailure reason;
    // Attempts left, which choose the second line: 4, 3 and 2 give the plural, 1 gives "1
    // attempt", and 0 gives the lock-out sentence instead of a count.
    int64_t left;
    const char* text;
  } rows[] = {
      {ConnectFailure::Malformed, 4,
       "This is not an IP address or a PIN. An address looks like 192.168.1.20; a PIN has 6 "
       "digits or 8 characters.\n4 attempts left before connecting is locked for one minute."},
      {ConnectFailure::Unreachable, 3,
       "The receiver could not be reached. Check that it is on and on your network.\n3 attempts "
       "left before connecting is locked for one minute."},
      {ConnectFailure::NoAnswer, 2,
       "The receiver did not answer. Check that it is on and on your network, then try again.\n"
       "2 attempts left before connecting is locked for one minute."},
      {ConnectFailure::Refused, 1,
       "The receiver refused the connection.\n1 attempt left before connecting is locked for one "
       "minute."},
      {ConnectFailure::WrongPassword, 0,
       "The password or PIN is wrong.\nToo many failed attempts: connecting is locked for one "
       "minute."},
  };
  for (const auto& row : rows) {
    windows.showFailureWindow("ipOrPinConnect");
    windows.showFailureReason(row.reason, row.left);
    EXPECT_EQ(fail.pinOripFail_tips()->text().toStdString(), row.text);
    fail.close();
  }
}

// The lock-out warning says the time that is left, not "a minute" whatever is left.
TEST(ConnectFlowWindowsTest, TheLockoutSaysTheTimeLeft) {
  std::vector<std::string> texts;
  ConnectFlowWindows::Page hooks;
  // Stands in for the real warning and keeps just its text.
  hooks.showWarning = [&](QWidget*, const std::string& text, const std::string&,
                          const std::string&) { texts.push_back(text); };
  ConnectFlowWindows windows("showDev", hooks);
  // Seconds left and the words for them. Fractions round up, so the user is never told to retry
  // too early: 31.4 becomes 32, 0.3 becomes 1 in the singular, and 59.2 becomes 60, which reads "a
  // minute".
  const std::pair<double, const char*> rows[] = {
      {60, "a minute"},     {59.2, "a minute"}, {32, "32 seconds"},
      {31.4, "32 seconds"}, {1, "1 second"},    {0.3, "1 second"},
  };
  for (const auto& [left, said] : rows) {
    texts.clear();
    windows.showLockoutWarning(left);
    // Must hold before texts[0] is read.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::string("Too many failed attempts. Please try again in ") + said + ".")
        << left;
  }
}

// A receiver that disconnected this computer is named in a warning over the list page.
TEST(ConnectFlowWindowsTest, TheReceiversOwnDisconnectIsSaid) {
  std::vector<std::pair<std::string, std::string>> warnings;
  ConnectFlowWindows::Page hooks;
  hooks.showWarning = [&](QWidget*, const std::string& text, const std::string&,
                          const std::string& id) { warnings.emplace_back(text, id); };
  ConnectFlowWindows windows("showDev", hooks);
  windows.showReceiverEndedConnection("Board Room");
  EXPECT_EQ(warnings, (std::vector<std::pair<std::string, std::string>>{
                          {"Board Room disconnected this computer.", "receiverEndedConnection"}}));
}

// The least a connected screen needs: a widget made at the first view() call and the same one
// returned afterwards, so the test can compare it with the content view.
struct ViewScreen : ConnectedScreen {
  QWidget* view() override {
    if (!widget) widget = std::make_unique<QWidget>();
    return widget.get();
  }
  void setConnectSucceedDelegate(ConnectSucceedOperator*) override {}
  void cast_disConnectOperator() override {}
  std::unique_ptr<QWidget> widget;
};

TEST(ConnectFlowWindowsTest, HandOverTheMainWindowAndRouteThePasswordCancel) {
  auto window = std::make_unique<QMainWindow>();
  // Makes this the application's window, the one whose content and size the test checks after the
  // screen is presented.
  KorviaGlobalUI::setOnlyWindow(window.get());
  QWidget page;
  KorviaGlobalUI::setContentView(&page);
  window->resize(700, 500);
  window->show();
  int overlays = 0, hides = 0;
  ConnectFlowWindows::Page hooks;
  hooks.showOverlay = [&](const std::string&) { ++overlays; };
  hooks.hideOverlay = [&] { ++hides; };
  std::vector<std::string> warnings;
  hooks.showWarning = [&](QWidget*, const std::string&, const std::string&, const std::string& id) {
    warnings.push_back(id);
  };
  ConnectFlowWindows windows("showDev", hooks);

  // The list page shows its own overlay, not the tip window; closing the tip hides it.
  windows.showConnectTip("showDev_ByIpConnect");
  EXPECT_EQ(overlays, 1);
  EXPECT_FALSE(ConnectTipWindowController::sharedConnectTipWindow().window()->isVisible());
  windows.closeConnectTip();
  EXPECT_EQ(hides, 1);

  ViewScreen screen;
  windows.presentConnectedScreen(screen, 960, 576);
  EXPECT_EQ(KorviaGlobalUI::contentView(), screen.widget.get());
  // The designed size where the screen has room for it; the window stays inside the screen's
  // available area either way.
  QRect available = window->screen()->availableGeometry();
  EXPECT_TRUE(available.contains(window->geometry()));
  // 1000 by 700 leaves 40 pixels across and 124 down around the 960 by 576 view. On a smaller
  // screen the exact size is not checked, just that the window fits.
  if (available.width() >= 1000 && available.height() >= 700) {
    EXPECT_EQ(screen.widget->size(), QSize(960, 576));
  }

  // The password window's title names the receiver.
  windows.showPasswordWindow("Room 7", [](const std::string&) {});
  auto& pin = EnterPinWindowController::sharedInteractionTipWindow();
  EXPECT_TRUE(pin.enterPin_tipTittle()->text().contains("Room 7"));
  pin.close();
  windows.showLockoutWarning(32);
  windows.showTvRefusal("TV");
  // The identifiers in call order; the password window shown before them raised no warning through
  // the hook.
  EXPECT_EQ(warnings, (std::vector<std::string>{"pwd_forbidEnter", "cast_forbidTv"}));
  // The screen's widget and the page are locals, so the content is taken out and the global state
  // reset while they and the window still exist.
  KorviaGlobalUI::setContentView(nullptr);
  KorviaGlobalUI::reset();
}

}  // namespace
