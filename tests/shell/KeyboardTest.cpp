// The keyboard over every dialog: Escape leaves, Return activates the one default button (drawn
// as such), Tab walks the controls in the order they stand on screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/LogExportFlow.h"
#include "connect/CastMoreWindowController.h"
#include "connect/ConnectTipWindowController.h"
#include "connect/EnterPinWindowController.h"
#include "connect/PinOrIpFailWindowController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Identifiers.h"
#include "session/MasterControlRequestWindowController.h"
#include "session/MasterControlWarnWindowController.h"
#include "session/ReconnectingWindowController.h"
#include "shell/AboutWindowController.h"
#include "shell/ApproveCamTipsWinController.h"
#include "shell/GetPermissionWindowController.h"
#include "shell/GetingLogsWindowController.h"
#include "shell/KeyboardReqWindow.h"
#include "shell/LocalNetworkPermissionWin.h"
#include "shell/LocationTipsWinController.h"
#include "shell/ModifyDeviceNameWindowController.h"
#include "shell/OtherTipWindowController.h"
#include "shell/PermissionUtils.h"
#include "shell/PinOrIpTimeoutWindowController.h"
#include "shell/QuitConfirmWindowController.h"
#include "shell/UpdateDetailDialog.h"
#include "shell/UpdatingTipsWindowController.h"
#include "shell/receivefile/ReceiveFileWindowController.h"

using namespace korvia;

namespace {

// How Return reaches the dialog's default action.
enum class Enter {
  Button,  // clicks the one default button, drawn as the default
  KeyUp,   // the dialog acts on the key's release itself (its button, if any, is only marked)
  None,    // progress and About windows offer no choice
};

struct DialogCase {
  const char* name;
  std::function<std::unique_ptr<ui::WindowController>()> make;
  Enter enter;
};

template <typename T>
std::function<std::unique_ptr<ui::WindowController>()> fresh() {
  return [] { return std::make_unique<T>(); };
}

std::vector<DialogCase> dialogCases() {
  return {
      {"LogExportResult", fresh<LogExportResultWindowController>(), Enter::Button},
      {"ConnectTip", fresh<ConnectTipWindowController>(), Enter::Button},
      {"CastMore", fresh<CastMoreWindowController>(), Enter::Button},
      {"EnterPin", fresh<EnterPinWindowController>(), Enter::Button},
      {"PinOrIpFail", fresh<PinOrIpFailWindowController>(), Enter::Button},
      {"About", fresh<AboutWindowController>(), Enter::None},
      {"ApproveCamTips", fresh<ApproveCamTipsWinController>(), Enter::Button},
      {"GetPermission", fresh<GetPermissionWindowController>(), Enter::Button},
      {"GetingLogs", fresh<GetingLogsWindowController>(), Enter::None},
      {"KeyboardReq", fresh<KeyboardReqWindow>(), Enter::Button},
      {"LocalNetworkPermission", fresh<LocalNetworkPermissionWin>(), Enter::Button},
      {"LocationTips", fresh<LocationTipsWinController>(), Enter::Button},
      {"ModifyDeviceName", fresh<ModifyDeviceNameWindowController>(), Enter::Button},
      {"OtherTip", fresh<OtherTipWindowController>(), Enter::Button},
      {"PinOrIpTimeout", fresh<PinOrIpTimeoutWindowController>(), Enter::Button},
      {"QuitConfirm", fresh<QuitConfirmWindowController>(), Enter::Button},
      {"UpdateDetail", fresh<UpdateDetailDialog>(), Enter::Button},
      {"UpdatingTips", fresh<UpdatingTipsWindowController>(), Enter::None},
      {"ReceiveFile", fresh<ReceiveFileWindowController>(), Enter::Button},
      {"Reconnecting", fresh<session::ReconnectingWindowController>(), Enter::Button},
      {"MasterControlRequest", fresh<session::MasterControlRequestWindowController>(),
       Enter::Button},
      {"MasterControlWarn", fresh<session::MasterControlWarnWindowController>(), Enter::KeyUp},
  };
}

// A key goes where a user's key would: to the window's focused control, else to the window.
void press(QWidget* window, Qt::Key key) {
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  QTest::keyClick(target, key);
}

// Controls the keyboard can reach, in the order they stand: row by row, left to right.
std::vector<QWidget*> reachableInVisualOrder(QWidget* window) {
  std::vector<QWidget*> out;
  for (auto* w : window->findChildren<QWidget*>())
    if (w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
      out.push_back(w);
  auto at = [window](QWidget* w) { return w->mapTo(window, QPoint(0, 0)); };
  std::stable_sort(out.begin(), out.end(), [&](QWidget* a, QWidget* b) {
    QPoint pa = at(a), pb = at(b);
    // Controls whose tops are within a few pixels share a row.
    if (std::abs(pa.y() - pb.y()) > 8) return pa.y() < pb.y();
    return pa.x() < pb.x();
  });
  return out;
}

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults);
    PermissionUtils::setOpenHook([](const std::string&) {});
    parent.setGeometry(100, 100, 960, 576);
    parent.show();
  }
  void TearDown() override {
    PermissionUtils::setOpenHook(nullptr);
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    QApplication::processEvents();
  }
  std::shared_ptr<foundation::UserDefaults> defaults;
  QWidget parent;
};

TEST_F(Keyboard, EscapeEnterTabAndTheDefaultButtonOfEveryDialog) {
  for (const auto& c : dialogCases()) {
    SCOPED_TRACE(c.name);
    auto dialog = c.make();
    QWidget* window = dialog->window();

    // Escape closes or cancels.
    dialog->showRelativeToWindow(&parent);
    ASSERT_TRUE(window->isVisible());
    press(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible()) << "Escape left the dialog open";

    // One default button, marked as such; Return activates it wherever the focus is but on
    // another button.
    dialog->showRelativeToWindow(&parent);
    QPushButton* def = dialog->defaultButton();
    if (c.enter == Enter::Button) {
      ASSERT_NE(def, nullptr) << "no default button";
      EXPECT_TRUE(def->isDefault());
      int marked = 0;
      for (auto* b : window->findChildren<QPushButton*>()) marked += b->isDefault() ? 1 : 0;
      EXPECT_EQ(marked, 1);
      // Only the count matters here, not what the button does.
      QObject::disconnect(def, &QAbstractButton::clicked, nullptr, nullptr);
      int clicks = 0;
      QObject::connect(def, &QAbstractButton::clicked, [&] { ++clicks; });
      // Fields that act on Return themselves are covered by their dialogs' own tests.
      if (QWidget* focus = window->focusWidget()) focus->clearFocus();
      press(window, Qt::Key_Return);
      EXPECT_EQ(clicks, 1) << "Return did not activate the default button";
      press(window, Qt::Key_Enter);
      EXPECT_EQ(clicks, 2) << "Enter did not activate the default button";
    } else if (c.enter == Enter::KeyUp) {
      if (def) {
        EXPECT_TRUE(def->isDefault());
      }
      press(window, Qt::Key_Return);
      EXPECT_FALSE(window->isVisible()) << "Return left the dialog open";
      dialog->showRelativeToWindow(&parent);
    } else {
      EXPECT_EQ(def, nullptr);
    }

    // Tab reaches every control, in the order they stand.
    auto expected = reachableInVisualOrder(window);
    if (!expected.empty()) {
      expected.front()->setFocus(Qt::TabFocusReason);
      std::vector<QWidget*> walked{window->focusWidget()};
      for (size_t i = 1; i < expected.size(); ++i) {
        press(window, Qt::Key_Tab);
        walked.push_back(window->focusWidget());
      }
      std::vector<std::string> want, got;
      for (auto* w : expected)
        want.push_back(w->metaObject()->className() + (":" + ui::identifier(w)));
      for (auto* w : walked)
        got.push_back(w ? w->metaObject()->className() + (":" + ui::identifier(w)) : "none");
      EXPECT_EQ(got, want) << "Tab order differs from the order on screen";
    }
    dialog->close();
  }
}

// The update check's failure message comes through the About window; it answered neither key.
TEST_F(Keyboard, TheUpdateFailureMessageAnswersEscapeAndEnter) {
  auto& about = AboutWindowController::sharedInteractionTipWindow();
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    about.showRelativeToWindow(&parent);
    about.UpdateNotificationReceived();  // no update service bound: the request fails
    QWidget* message = ui::findWindow("OtherTipWindowController");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(
        OtherTipWindowController::sharedOtherTipWindow().otherTipWindow_button()->isDefault());
    press(message, key);
    EXPECT_EQ(ui::findWindow("OtherTipWindowController"), nullptr) << int(key);
  }
  about.close();
  AboutWindowController::resetShared();
  OtherTipWindowController::resetShared();
}

}  // namespace
