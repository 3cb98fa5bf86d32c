// Permission prompts, the About window with its update outcomes, and the small shell controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include "link/KorviaGlobal.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/input/InputPermission.h"
#include "platform/system/PrivilegedRunner.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "shell/AboutWindowController.h"
#include "shell/ApproveCamTipsWinController.h"
#include "shell/GetPermissionWindowController.h"
#include "shell/KeyboardReqWindow.h"
#include "shell/LinkTextField.h"
#include "shell/LocalNetworkPermissionWin.h"
#include "shell/OtherTipWindowController.h"
#include "shell/PermissionUtils.h"
#include "shell/UpdateDetailDialog.h"
#include "shell/UpdatingTipsWindowController.h"
#include "support/TempFolder.h"
#include "support/dbusfake/FakePkexec.h"

using namespace korvia;

namespace {

// Each test gets an empty settings store of its own, and the addresses PermissionUtils is asked to
// open are collected in order, so a test can compare the whole list.
class ShellWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults);
    // The hook captures the fixture, so TearDown has to clear it before the fixture is destroyed.
    PermissionUtils::setOpenHook([this](const std::string& a) { opened.push_back(a); });
  }
  void TearDown() override {
    PermissionUtils::setOpenHook(nullptr);
    foundation::UserDefaults::setStandard(nullptr);
  }
  std::shared_ptr<foundation::UserDefaults> defaults;
  std::vector<std::string> opened;
};

// The shared prompt answers the latest request: screen recording opens its settings page;
// remote control is the user's own grant, given by Allow only; where nothing could carry remote
// control out, it only says why.
TEST_F(ShellWindows, PermissionPromptAnswersTheLatestRequest) {
  // One window serves all the cases, so each fill() must also undo what the request before it
  // left: the third case hides the open button and the fourth needs it back.
  auto& prompt = GetPermissionWindowController::sharedGetPermissionWindow();
  struct Case {
    const char* identifier;
    const char* openTitle;  // null: no open button
    const char* closeTitle;
    const char* address;
    bool allows;
  };
  for (Case c : {Case{"getPermission_captureScreen", "Open Settings", "Not Now",
                      PermissionUtils::kScreenCaptureAddress, false},
                 Case{"getPermission_remoteControl", "Allow", "Don't Allow", nullptr, true},
                 Case{"getPermission_remoteControlUnavailable", nullptr, "OK", nullptr, false},
                 Case{"getPermission_other", "Open Settings", "Not Now", nullptr, false}}) {
    SCOPED_TRACE(c.identifier);
    // Each request is answered once by its close button and once by its open button; a request
    // without an open button gets the first pass only.
    for (bool open : {false, true}) {
      if (open && !c.openTitle) continue;
      opened.clear();
      // Removed before each pass, so a grant found afterwards can only come from this press.
      defaults->removeObject(input::InputPermission::kAllowedKey);
      // Shown before it is filled: the new texts must reach a window that is already up, and
      // isVisible() on a button holds only while its window is shown.
      prompt.showWindow();
      prompt.fill("Title", "Text", c.identifier);
      EXPECT_EQ(prompt.getPermission_openButton()->isVisible(), c.openTitle != nullptr);
      if (c.openTitle) {
        EXPECT_EQ(prompt.getPermission_openButton()->text(), c.openTitle);
      }
      EXPECT_EQ(prompt.getPermission_closeButton()->text(), c.closeTitle);
      // The open button is found by the request's own identifier, so this press also relies on
      // fill() having put that identifier on the button.
      ui::clickButton(prompt.window(), open ? c.identifier : "getPermission_closeButton");
      EXPECT_FALSE(prompt.window()->isVisible());
      // An address is expected only where the case names one: "getPermission_other" has an open
      // button too, but pressing it opens nothing.
      EXPECT_EQ(opened, open && c.address ? std::vector<std::string>{c.address}
                                          : std::vector<std::string>{});
      // The key itself is checked, not its value: Don't Allow must leave no answer stored, which
      // differs from storing a refusal.
      EXPECT_EQ(defaults->hasKey(input::InputPermission::kAllowedKey), open && c.allows);
      if (open && c.allows) {
        EXPECT_TRUE(input::InputPermission::isProcessTrusted());
      }
    }
  }
}

// Raises the shared tip three times: fresh, while it is already up, and again after Cancel closed
// it. Cancel must record no address, so the single entry expected at the end belongs to the Go
// button.
TEST_F(ShellWindows, LocalNetworkTipGoesToItsPageOrJustCloses) {
  QWidget parent;
  parent.setGeometry(100, 100, 800, 600);
  showLocalNetworkPermissionAlert(&parent);
  auto& tip = LocalNetworkPermissionWin::sharedTipWindow();
  EXPECT_TRUE(tip.window()->isVisible());
  showLocalNetworkPermissionAlert(&parent);  // the same window again
  EXPECT_TRUE(tip.tvLocalNetworkTips()->text().contains("Korvia"));
  ui::clickButton(tip.window(), "btnLocalNetworkCancel");
  EXPECT_TRUE(opened.empty());
  showLocalNetworkPermissionAlert(&parent);
  ui::clickButton(tip.window(), "btnLocalNetworkGo");
  EXPECT_EQ(opened, std::vector<std::string>{PermissionUtils::kLocalNetworkAddress});
  EXPECT_FALSE(tip.window()->isVisible());
}

// Confirming stores the box as 1 or 0, and closing stores nothing even when the box is ticked. The
// third case shows this: ticked, then closed, and the key stays absent.
TEST_F(ShellWindows, KeyboardPromptStoresTheBoxOnlyWhenConfirmed) {
  struct Case {
    bool checked;
    bool confirm;
    std::optional<long long> stored;
  };
  for (Case c : {Case{true, true, 1}, Case{false, true, 0}, Case{true, false, std::nullopt}}) {
    defaults->removeObject(KeyboardReqWindow::kShowKbodTipKey);
    // A new prompt for each case, so neither the box nor the window state comes from the case
    // before.
    KeyboardReqWindow prompt;
    prompt.showWindow();
    prompt.cbShow()->setChecked(c.checked);
    ui::clickButton(prompt.window(), c.confirm ? "btnOpen" : "btnClose");
    if (c.stored) {
      EXPECT_EQ(defaults->integerForKey(KeyboardReqWindow::kShowKbodTipKey), *c.stored);
    } else {
      EXPECT_FALSE(defaults->hasKey(KeyboardReqWindow::kShowKbodTipKey));
    }
  }
  // The list is not cleared between the cases, so this is a total: the two confirmed prompts open
  // one address each and the closed one opens none.
  EXPECT_EQ(opened.size(), 2u);
}

// The update controller as the About window sees it.
struct FakeUpdate {
  // Records the mode of each update check and counts the installs, but never answers, so a test
  // posts the outcome itself. The actions capture this object, which must therefore outlive their
  // use by the About window.
  std::vector<int> modes;
  int installs = 0;
  AboutUpdateActions actions() {
    return {[this](int mode) { modes.push_back(mode); }, [this] { ++installs; }};
  }
};

// About links only to a web address the build was given; none, or something that is no web
// address, gives no link line and a press that opens nothing.
TEST_F(ShellWindows, AboutLinksOnlyToAConfiguredWebAddress) {
  // Hides the fixture's list of the same name: link presses arrive through LinkTextField's own
  // hook, not through the one for PermissionUtils.
  std::vector<std::string> opened;
  LinkTextField::setOpenHook([&](const std::string& a) { opened.push_back(a); });
  struct Case {
    std::optional<std::string> stored;
    std::string link;
  };
  // Nothing stored, an empty text, a host without a scheme and two schemes that are not web ones
  // all give an empty link; only the https address comes through unchanged.
  for (const Case& c : {Case{std::nullopt, ""}, Case{"", ""}, Case{"korvia.test", ""},
                        Case{"javascript:alert(1)", ""}, Case{"file:///etc/passwd", ""},
                        Case{"https://korvia.test/about", "https://korvia.test/about"}}) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    opened.clear();
    if (c.stored)
      defaults->setString(LinkTextField::kAddressKey, *c.stored);
    else
      defaults->removeObject(LinkTextField::kAddressKey);
    EXPECT_EQ(LinkTextField::webAddress(), c.link);
    auto& about = AboutWindowController::sharedInteractionTipWindow();
    about.showWindow();
    EXPECT_EQ(about.about_copyRightTwo()->isVisible(), !c.link.empty());
    // The press is sent even when the line is hidden, so the empty cases also show that the press
    // handler itself opens nothing.
    QTest::mouseClick(about.about_copyRightTwo(), Qt::LeftButton);
    EXPECT_EQ(opened, c.link.empty() ? std::vector<std::string>{} : std::vector{c.link});
    about.close();
    // The next case needs a window built after its address was stored, not one still showing this
    // case's link.
    AboutWindowController::resetShared();
  }
  // The hook refers to a local list, so it must be cleared before the test returns.
  LinkTextField::setOpenHook(nullptr);
}

// Follows an update check through the notification centre: the button calls the update action and
// raises the updating tip, and a posted outcome replaces that tip with one carrying the result.
// The fake never answers, so each step happens only when the test makes it.
TEST_F(ShellWindows, AboutWindowShowsUpdateOutcomes) {
  FakeUpdate update;
  AboutWindowController::setUpdateActions(update.actions());
  auto& about = AboutWindowController::sharedInteractionTipWindow();
  // The first name wins unless it is empty; then the second is used.
  EXPECT_EQ(AboutWindowController::displayName("", "Korvia"), "Korvia");
  EXPECT_EQ(AboutWindowController::displayName("Shown", "Korvia"), "Shown");
  // The same version as the status menu's, the build's own.
  EXPECT_EQ(about.about_appVersion()->text().toStdString(),
            "v" + foundation::ProcessInfo::appVersion());
  EXPECT_EQ(foundation::ProcessInfo::appVersion(), KORVIA_TEST_PROJECT_VERSION);
  // No page exists for the privacy policy or the service agreement: shown, disabled.
  EXPECT_FALSE(about.about_privacyPolicyButton()->isEnabled());
  EXPECT_FALSE(about.about_serviceAgreementButton()->isEnabled());

  about.showWindow();
  auto& center = foundation::NotificationCenter::defaultCenter();
  auto& updating = UpdatingTipsWindowController::sharedUpdatingTipsWindow();
  auto& tip = OtherTipWindowController::sharedOtherTipWindow();
  struct Case {
    const char* outcome;
    const char* identifier;
    foundation::UserInfo info;
    const char* text;
  };
  // The last two cases post the same outcome and expect the same button identifier; only the
  // notConfigured entry in the info changes the text from a failed connection to a missing
  // configuration.
  for (const Case& c :
       {Case{"noNeedUpdate", "about_update_noNeed", {}, "Master_Update"},
        Case{"update_requestFail", "about_update_requestFail", {}, "Update_ConnectFail"},
        Case{"update_requestFail",
             "about_update_requestFail",
             {{"notConfigured", true}},
             "Update_NotConfigured"}}) {
    SCOPED_TRACE(c.text);
    ui::clickButton(about.window(), "about_versionUpdateButton");
    EXPECT_TRUE(updating.window()->isVisible());
    center.post(c.outcome, {}, c.info);
    EXPECT_FALSE(updating.window()->isVisible());
    EXPECT_TRUE(tip.window()->isVisible());
    EXPECT_EQ(ui::identifier(tip.otherTipWindow_button()), c.identifier);
    EXPECT_EQ(tip.otherTipWindow_textLabel()->text(), ui::LQ(c.text));
    // Closes the tip, so that the next case sees it appear again and not merely stay up.
    tip.otherTipWindow_button()->click();
    EXPECT_FALSE(tip.window()->isVisible());
  }
  // One check per press and each with mode 1: three cases, three entries.
  EXPECT_EQ(update.modes, (std::vector<int>{1, 1, 1}));

  // An offer shows the update dialog with its text; "update now" starts the update.
  center.post("popUpdateDialog", std::string("Faster connections"));
  ASSERT_TRUE(about.updateDialog());
  EXPECT_EQ(about.updateDialog()->updateDetails()->toPlainText(), "Faster connections");
  about.updateDialog()->updateNow();
  EXPECT_EQ(update.installs, 1);

  // Closing the About window closes the updating tip; a late outcome still shows.
  ui::clickButton(about.window(), "about_versionUpdateButton");
  about.close();
  EXPECT_FALSE(updating.window()->isVisible());
  // Posted while the controller is closed but not yet reset, so it still listens; resetting it
  // before this line would be a different test.
  center.post("noNeedUpdate");
  EXPECT_TRUE(tip.window()->isVisible());
  tip.close();
  AboutWindowController::resetShared();
  // Drops the actions that point at the local fake before it goes out of scope.
  AboutWindowController::setUpdateActions({});
}

// The shown text "site" plays no part in the target: the address comes from the settings, and
// comparing the whole list also catches a press that opens it twice.
TEST_F(ShellWindows, LinkTextOpensTheConfiguredAddressOncePerPress) {
  std::vector<std::string> links;
  LinkTextField::setOpenHook([&](const std::string& a) { links.push_back(a); });
  defaults->setString(LinkTextField::kAddressKey, "https://example.test/korvia");
  LinkTextField link;
  link.setText("site");
  QTest::mouseClick(&link, Qt::LeftButton);
  EXPECT_EQ(links, std::vector<std::string>{"https://example.test/korvia"});
  LinkTextField::setOpenHook(nullptr);
}

// The camera tip loads the driver through polkit (a fake pkexec, an installer over a
// video4linux folder of the test's own): it shows that it is working while the run lasts, then
// how it went; after a failure it offers the load again and keeps the command to copy.
TEST_F(ShellWindows, TheCameraTipLoadsTheDriverAndSaysHowItWent) {
  using State = ApproveCamTipsWinController::State;
  // The quoted label is the name given to the installer below; the two must be changed together,
  // as must the expected texts that embed this command.
  const std::string command =
      "sudo modprobe v4l2loopback card_label='Rido Vazizar Ozorad' exclusive_caps=1";
  // A run is described by pkexec's exit status and by whether it is given a folder to make the
  // device in; the rest is the state and the text the tip must end with.
  struct Row {
    const char* name;
    int status;
    bool makesDevice;
    State after;
    std::string text;
  };
  // pkexec exits with 126 when the user dismisses the authentication and 127 when authorization is
  // not obtained; other failures carry the program's own output as the reason. Status 0 alone is
  // not success: the last row exits with 0 but no device appears, so the tip reports the missing
  // camera and offers the load again.
  const Row rows[] = {
      {"loaded", 0, true, State::Done, ui::L("ApproveCam_Activated")},
      {"cancelled", 126, true, State::Offer,
       ui::Localization::format("ApproveCam_ActivateCancelled", {command})},
      {"refused", 127, true, State::Offer,
       ui::Localization::format("ApproveCam_ActivateRefused", {command})},
      {"modprobe fails", 1, true, State::Offer,
       ui::Localization::format("ApproveCam_ActivateFailed", {"fake pkexec says no", command})},
      {"no camera appears", 0, false, State::Offer,
       ui::Localization::format("ApproveCam_ActivateFailed",
                                {ui::L("ApproveCam_NoCamera"), command})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, or the device made by the first one would make the later rows
    // look loaded.
    testsupport::TempFolder video4linux("v4l");
    testsupport::FakePkexec pkexec(row.status,
                                   row.makesDevice ? video4linux.path : std::filesystem::path());
    roomdev::CastCamExInstaller installer({"Rido Vazizar Ozorad", video4linux.path, {}});
    // The activator refers to this row's installer, so it is replaced by the next row and cleared
    // after the last one.
    ApproveCamTipsWinController::setActivator(
        [&](std::function<void(ApproveCamTipsWinController::Activation)> done) {
          installer.activateDriver(sys::PrivilegedRunner(), std::move(done));
        });
    auto& tip = ApproveCamTipsWinController::sharedApproveCamTipWindow();
    tip.showWindow();
    ASSERT_TRUE(tip.canActivate());
    EXPECT_EQ(tip.confirmBtn()->text(), ui::LQ("ApproveCam_Button_Activate"));
    EXPECT_TRUE(tip.tipText().contains(QString::fromStdString(command)));
    // The command stands whole on its own line, never wrapped inside its quoted name.
    EXPECT_EQ(tip.commandField()->toPlainText().toStdString(), command);
    EXPECT_FALSE(tip.tipsLabel()->text().contains(QString::fromStdString(command)));

    ui::clickButton(tip.window(), "approveCamTips_confirm");
    // Checked straight after the press, before the run loop turns: the activation must not finish
    // inside the click, or the working state would never be seen.
    EXPECT_EQ(tip.state(), State::Working);
    EXPECT_EQ(tip.tipText(), ui::LQ("ApproveCam_Activating"));
    EXPECT_TRUE(tip.commandField()->isHidden());
    // Both buttons are off during the run, so it can be neither started twice nor dismissed.
    EXPECT_FALSE(tip.confirmBtn()->isEnabled());
    EXPECT_FALSE(tip.cancelBtn()->isEnabled());

    // The result reaches the tip through the run loop, so the loop must turn until the state
    // changes; the limit turns a run that never reports into a failure.
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return tip.state() != State::Working; },
                                              std::chrono::seconds(10)));
    EXPECT_EQ(tip.state(), row.after);
    EXPECT_EQ(tip.tipText().toStdString(), row.text);
    EXPECT_TRUE(tip.confirmBtn()->isEnabled());
    // Asks the installer as well, so that the tip's state and what is found in the folder must
    // agree.
    EXPECT_EQ(installer.isCamDrvInstalled(), row.after == State::Done);
    // After success the confirm button only closes and Cancel is gone; after a failure confirm
    // would start another load, so the window is closed by Cancel.
    if (row.after == State::Done) {
      EXPECT_TRUE(tip.cancelBtn()->isHidden());
      ui::clickButton(tip.window(), "approveCamTips_confirm");  // closes
    } else {
      EXPECT_TRUE(tip.cancelBtn()->isEnabled());
      EXPECT_EQ(tip.confirmBtn()->text(), ui::LQ("ApproveCam_Button_Activate"));
      ui::clickButton(tip.window(), "approveCamTips_cancel");
    }
    EXPECT_FALSE(tip.window()->isVisible());
    ApproveCamTipsWinController::resetShared();
  }
  ApproveCamTipsWinController::setActivator(std::nullopt);
  krlink::KorviaGlobal::resetForTesting();
}

// Without pkexec the tip only tells the command, and its button copies it.
TEST_F(ShellWindows, WithoutPolkitTheCameraTipCopiesTheCommand) {
  // An empty folder as the whole search path, so that no pkexec can be found even on a machine
  // that has one.
  testsupport::TempFolder emptyPath("path");
  // Copied into a string because setenv may invalidate the pointer getenv returned; an unset PATH
  // is kept as an empty text.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", emptyPath.path.c_str(), 1);
  ApproveCamTipsWinController::setActivator(std::nullopt);
  // The tip is made while PATH is still the empty folder, and PATH is put back right after. The
  // expectations below therefore rely on the tip looking for pkexec when it is made, and on no
  // earlier test having left a shared tip behind.
  auto& tip = ApproveCamTipsWinController::sharedApproveCamTipWindow();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(tip.canActivate());
  EXPECT_EQ(tip.confirmBtn()->text(), ui::LQ("ApproveCam_Button_Copy"));
  tip.showWindow();
  ui::clickButton(tip.window(), "approveCamTips_confirm");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), tip.loadCommand());
  // Copying runs nothing, so the state never leaves Offer although the press closes the window.
  EXPECT_EQ(tip.state(), ApproveCamTipsWinController::State::Offer);
  EXPECT_FALSE(tip.window()->isVisible());
  ApproveCamTipsWinController::resetShared();
}

}  // namespace
