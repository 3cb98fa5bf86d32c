/*
 * Drives the update dialog and the location tip as a user would, by posting notifications and
 * clicking named buttons, then checks what was shown, stored, posted or called. An offer reaches
 * the dialog through the notification center, so the automatic tests need a launched delegate
 * first. Cancelling such an offer stores the time, which holds back ordinary offers for three
 * days. The About window's way in uses a dialog of its own, opened with type 1, and stores nothing
 * on Cancel.
 */
#include <QPushButton>
#include <QTextBrowser>
#include <QWidget>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/ui/Identifiers.h"
#include "shell/LocationTipsWinController.h"
#include "shell/UpdateDetailDialog.h"
#include "tests/shell/ShellFixture.h"

namespace {

using testsupport::ShellFixture;
using Strings = std::vector<std::string>;

class UpdateDialog : public ShellFixture {
 protected:
  // The release notes travel as the notification's object. The immediate key is added only when
  // wanted, so an ordinary offer carries empty user info. The tests look for the dialog right
  // after this returns.
  void offer(const std::string& text, bool immediate = false) {
    foundation::UserInfo info;
    if (immediate) info["immediate"] = true;
    foundation::NotificationCenter::defaultCenter().post("app_popUpdateDialog", text, info);
  }
  bool dialogShown() const { return ui::findWindow("UpdateDetailDialog") != nullptr; }
};

TEST_F(UpdateDialog, ACancelledAutomaticDialogIsSnoozedForThreeDays) {
  ASSERT_TRUE(launch());
  defaults->setString("KorviaMacClientName", "Room Mac");
  offer("Faster sharing");
  ASSERT_TRUE(dialogShown());
  auto* dialog = delegate->updateDialog();
  EXPECT_EQ(dialog->fromType(), 0);
  EXPECT_EQ(dialog->updateDetails()->toPlainText(), "Faster sharing");
  EXPECT_EQ(dialog->level(), ui::WindowLevel::Floating);
  // The exact comparison below needs the clock to stand still between this reading and the click.
  double cancelledAt = foundation::wallSeconds();
  ASSERT_TRUE(ui::clickButton(dialog->window(), "update_cancel"));
  EXPECT_FALSE(dialogShown());
  EXPECT_DOUBLE_EQ(defaults->doubleForKey("ReqUpdateTimeRemain"), cancelledAt);

  time.advanceSeconds(86400);  // one day later
  offer("Faster sharing");
  EXPECT_FALSE(dialogShown());
  // The service's immediate update still asks the user, snooze or not.
  offer("Security fix", true);
  ASSERT_TRUE(dialogShown());
  // The pointer comes from the first offer, so this relies on the delegate reusing one dialog
  // object. Closing it also ensures that the last check sees a newly shown dialog.
  dialog->close();

  time.advanceSeconds(3 * 86400);  // four days after the cancel
  offer("Faster sharing");
  EXPECT_TRUE(dialogShown());
  EXPECT_TRUE(services.calls.end() ==
              std::find(services.calls.begin(), services.calls.end(), "startUpdate"))
      << "nothing is installed without the user";
}

TEST_F(UpdateDialog, UpdateNowStartsTheUpdateForItsOrigin) {
  ASSERT_TRUE(launch());
  // Declared before the observations, so it is destroyed after them; their callbacks hold a
  // reference to it.
  std::vector<std::string> posted;
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::vector<foundation::Observation> seen;
  for (const char* name : {"KorviaStartUpdate", "stopMirrorToHost"}) {
    seen.push_back(center.addObserver(
        name, [&posted](const foundation::Notification& n) { posted.push_back(n.name); }));
  }
  offer("Notes");
  // Drops whatever launching and offering recorded, so the next comparison sees only the calls
  // made by the click.
  services.calls.clear();
  ASSERT_TRUE(ui::clickButton(delegate->updateDialog()->window(), "update_now"));
  EXPECT_EQ(services.calls, Strings{"startUpdate"});
  EXPECT_EQ(posted, Strings{"stopMirrorToHost"});
  EXPECT_FALSE(dialogShown());
  EXPECT_FALSE(defaults->hasKey("ReqUpdateTimeRemain"));

  // Opened by the About window: its own notification, and Cancel stores no snooze.
  korvia::UpdateDetailDialog about;
  about.showWindow(1);
  ASSERT_TRUE(ui::clickButton(about.window(), "update_now"));
  // The first entry is left from the automatic dialog. Type 1 adds two more, with
  // KorviaStartUpdate ahead of stopMirrorToHost.
  EXPECT_EQ(posted, (Strings{"stopMirrorToHost", "KorviaStartUpdate", "stopMirrorToHost"}));
  about.showWindow(1);
  ASSERT_TRUE(ui::clickButton(about.window(), "update_cancel"));
  EXPECT_FALSE(defaults->hasKey("ReqUpdateTimeRemain"));
  // Release notes are text, never markup.
  about.setUpdateDetails("<b>bold</b>");
  EXPECT_EQ(about.updateDetails()->toPlainText(), "<b>bold</b>");
}

TEST_F(UpdateDialog, TheLocationTipOpensTheSettingsAndCloses) {
  auto& tip = korvia::LocationTipsWinController::sharedLocationTipWindow();
  int opened = 0;
  korvia::LocationTipsWinController::setSettingsOpener([&] { ++opened; });
  QWidget parent;
  parent.resize(400, 300);
  tip.showRelativeToWindow(&parent);
  ASSERT_TRUE(ui::findWindow("LocationTipsWinController"));
  ASSERT_TRUE(ui::clickButton(tip.window(), "locationTips_cancel"));
  EXPECT_EQ(opened, 0);
  EXPECT_FALSE(ui::findWindow("LocationTipsWinController"));
  tip.showRelativeToWindow(&parent);
  ASSERT_TRUE(ui::clickButton(tip.window(), "locationTips_confirm"));
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(ui::findWindow("LocationTipsWinController"));
  // The opener is static and captures the local counter by reference, so it has to be cleared
  // before the test returns. The reset comes last because tip refers to the shared window.
  korvia::LocationTipsWinController::setSettingsOpener(nullptr);
  korvia::LocationTipsWinController::resetShared();
}

}  // namespace
