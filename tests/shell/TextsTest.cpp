// The English texts: one word for one act, plain answers on messages, the ellipsis character,
// and prompts that tell a Linux user what they can do.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "shell/AboutWindowController.h"
#include "shell/GetPermissionWindowController.h"
#include "shell/LocalNetworkPermissionWin.h"
#include "shell/LocationTipsWinController.h"
#include "shell/OtherTipWindowController.h"
#include "shell/PinOrIpTimeoutWindowController.h"

using namespace korvia;

namespace {

// Uses EXPECT because ASSERT cannot return from a function with a result. A file that is missing
// or is not valid JSON gives an empty object, which the caller has to check for.
QJsonObject englishTable() {
  QFile file(
      QString::fromStdString((ui::Assets::directory() / "localization" / "en.json").string()));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QJsonDocument::fromJson(file.readAll()).object();
}

TEST(Texts, NoTableEntryUsesAWordTheAppHasReplaced) {
  struct Rule {
    const char* pattern;
    const char* why;
  };
  // The patterns are case-sensitive, and \b limits them to whole words: "Cast" and "casting"
  // match, while "broadcast" and "casts" do not.
  const Rule rules[] = {
      {R"(\.\.\.)", "three dots instead of the ellipsis character"},
      {R"(\b[Cc]ast(ing)?\b)", "\"cast\" for the act the app calls sharing"},
      {R"(\bRefuse\b)", "\"Refuse\" instead of Decline or Not Now"},
      {R"(\bEnter again\b)", "\"Enter again\" instead of Try Again"},
      {R"(macOS)", "a system the app does not run on"},
  };
  QJsonObject table = englishTable();
  // An empty table would let the loops below pass without checking anything.
  ASSERT_FALSE(table.isEmpty());
  for (const auto& rule : rules) {
    QRegularExpression re(QString::fromUtf8(rule.pattern));
    // Searches the values and not the keys, so identifiers may keep the old words. A value that is
    // not a string reads as empty and matches nothing.
    for (auto it = table.begin(); it != table.end(); ++it)
      EXPECT_FALSE(re.match(it.value().toString()).hasMatch())
          << it.key().toStdString() << ": " << rule.why;
  }
}

// Messages that only inform are answered with OK; prompts that can wait say Not Now.
TEST(Texts, ButtonsSayWhatPressingThemDoes) {
  // An in-memory store becomes the standard one before any window is built, which keeps the user's
  // real settings out of the test.
  auto defaults = foundation::UserDefaults::inMemory();
  foundation::UserDefaults::setStandard(defaults);
  QWidget parent;
  parent.setGeometry(100, 100, 960, 576);
  parent.show();

  auto& about = AboutWindowController::sharedInteractionTipWindow();
  about.showRelativeToWindow(&parent);
  about.UpdateNotificationReceived();  // no update service here: the failure message
  EXPECT_EQ(OtherTipWindowController::sharedOtherTipWindow().otherTipWindow_button()->text(), "OK");

  struct Case {
    const char* what;
    QWidget* window;
    const char* identifier;
    const char* text;
  };
  // These controllers live on the stack and the table below holds plain pointers to their windows,
  // so they must stay in scope until the loop is done.
  PinOrIpTimeoutWindowController timeout;
  GetPermissionWindowController permission;
  LocalNetworkPermissionWin network;
  LocationTipsWinController location;
  const Case cases[] = {
      {"time-out message", timeout.window(), "pinOrIpTimeout_button", "OK"},
      {"permission prompt", permission.window(), "getPermission_closeButton", "Not Now"},
      {"local network prompt", network.window(), "btnLocalNetworkCancel", "Not Now"},
      {"location prompt", location.window(), "locationTips_cancel", "Not Now"},
  };
  for (const auto& c : cases) {
    auto* button = ui::findButton(c.window, c.identifier);
    // Stops on a missing button before it is dereferenced, and names the window concerned.
    ASSERT_NE(button, nullptr) << c.what;
    EXPECT_EQ(button->text().toStdString(), c.text) << c.what;
  }
  // These two labels are checked in the text table itself, as no window that uses them is built
  // here.
  EXPECT_EQ(ui::L("PinOripFail_ReEnterButton"), "Try Again");
  EXPECT_EQ(ui::L("CancelButton_Invitate"), "Decline");

  about.close();
  // The shared windows are dropped while the local parent still exists, so they do not outlast the
  // widget they were shown against.
  AboutWindowController::resetShared();
  OtherTipWindowController::resetShared();
  // A fresh store takes over, so nothing written here reaches later tests.
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
}

}  // namespace
