// The shell's dialogs and tips drawn by a real X server with the app's theme, at 1x and 2x: each
// is read back, checked for layout and contrast (under the default and a dark desktop palette)
// and kept as a picture; what it must show is checked on the picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>

#include "app/LogExportFlow.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/DialogFrame.h"
#include "shell/AboutWindowController.h"
#include "shell/ApproveCamTipsWinController.h"
#include "shell/BusyIndicator.h"
#include "shell/GetPermissionWindowController.h"
#include "shell/GetingLogsWindowController.h"
#include "shell/KeyboardReqWindow.h"
#include "shell/LinkTextField.h"
#include "shell/LocalNetworkPermissionWin.h"
#include "shell/LocationTipsWinController.h"
#include "shell/ModifyDeviceNameWindowController.h"
#include "shell/OtherTipWindowController.h"
#include "shell/PinOrIpTimeoutWindowController.h"
#include "shell/QuitConfirmWindowController.h"
#include "shell/SecondStart.h"
#include "shell/UpdateDetailDialog.h"
#include "shell/UpdatingTipsWindowController.h"
#include "support/ScreenStates.h"

namespace {

using testsupport::darkPixelsIn;

// Shows the window at its own size, checks it and answers the picture (also under the test
// output as "<name>[@2x].png" and "<name>-dark[@2x].png").
QImage shown(QWidget* window, const std::string& name,
             std::function<bool(const QImage&)> drawn = nullptr) {
  QImage picture;
  testsupport::ScreenStateOptions options;
  options.states = testsupport::States::AsShown;
  options.picture = &picture;
  // Text drawn, not only the window's background.
  options.drawn = drawn ? drawn : [](const QImage& image) {
    return testsupport::colourCount(image) > 6 && testsupport::darkPixels(image) > 20;
  };
  window->move(40, 40);
  auto problems = testsupport::checkScreenStates(window, name, options);
  EXPECT_TRUE(problems.empty()) << name << testsupport::joined(problems);
  EXPECT_FALSE(picture.isNull()) << name;
  return picture;
}

// A dialog with a short message is as tall as what it shows: it cannot be resized or maximised,
// and between the last thing above the buttons and the buttons there is only the layout's gap.
// Hidden controls that keep their room (a warning line) count as shown.
void expectFitsItsContent(QWidget* window) {
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window can be resized";
  auto* buttons = window->findChild<QWidget*>("dialogButtons");
  ASSERT_TRUE(buttons);
  if (!buttons->isVisible()) return;  // a tip that only waits (a spinner)
  int lowest = 0;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w == buttons || buttons->isAncestorOf(w) || w->parentWidget() != window) continue;
    const bool keepsRoom = w->sizePolicy().retainSizeWhenHidden();
    if (!w->isVisible() && !keepsRoom) continue;
    lowest = std::max(lowest, w->geometry().bottom() + 1);
  }
  const int band = buttons->geometry().top() - lowest;
  EXPECT_LE(band, ui::theme::kSpaceM + ui::theme::kSpaceXS)
      << "an empty band of " << band << " points above the buttons";
}

class DialogScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
};

TEST_F(DialogScreenshot, UpdateDialogShowsTheNotesAndBothButtons) {
  korvia::UpdateDetailDialog dialog;
  dialog.setUpdateDetails(
      "• Share one window with its sound\n• Faster reconnection after a network change\n"
      "• Fixes for the receiver list");
  QImage image = shown(dialog.window(), "update-dialog", [&](const QImage& shot) {
    return testsupport::colourCount(shot) > 19 && darkPixelsIn(shot, dialog.updateTitle()) > 150;
  });
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(darkPixelsIn(image, dialog.updateTitle()), 150) << "the title is drawn";
  EXPECT_GT(darkPixelsIn(image, dialog.updateDetails()), 150) << "the notes are drawn";
  EXPECT_GT(darkPixelsIn(image, dialog.updateBtn()), 20);
  EXPECT_GT(darkPixelsIn(image, dialog.cancelBtn()), 20);
  // The dialog's surface is the theme's.
  EXPECT_EQ(image.pixelColor(4, image.height() / 2), ui::theme::color(ui::theme::Role::Surface));
}

TEST_F(DialogScreenshot, GettingLogsWindowShowsItsSpinnerAndText) {
  auto& logs = korvia::GetingLogsWindowController::sharedGetingLogsWindow();
  logs.getingLogs_tipsCircularIndicator()->startAnimation();
  QImage image = shown(logs.window(), "getting-logs");
  EXPECT_GT(darkPixelsIn(image, logs.getingLogs_tipsLabel()), 100) << "the text is drawn";
  EXPECT_GT(darkPixelsIn(image, logs.getingLogs_tipsCircularIndicator()), 10)
      << "the spinner is drawn";
  logs.getingLogs_tipsCircularIndicator()->stopAnimation();
  korvia::GetingLogsWindowController::resetShared();
}

TEST_F(DialogScreenshot, LocationTipShowsItsTextAndButtons) {
  auto& tip = korvia::LocationTipsWinController::sharedLocationTipWindow();
  QImage image = shown(tip.window(), "location-tip");
  EXPECT_GT(darkPixelsIn(image, tip.tipsLabel()), 200);
  EXPECT_GT(darkPixelsIn(image, tip.confirmBtn()), 20);
  korvia::LocationTipsWinController::resetShared();
}

TEST_F(DialogScreenshot, QuitWhileConnectedAsksWithBothButtons) {
  auto& ask = korvia::QuitConfirmWindowController::sharedQuitConfirmWindow();
  QImage image = shown(ask.window(), "quit-confirm");
  EXPECT_GT(darkPixelsIn(image, ask.tipsLabel()), 200) << "the question is drawn";
  EXPECT_GT(darkPixelsIn(image, ask.cancelBtn()), 20);
  EXPECT_GT(darkPixelsIn(image, ask.confirmBtn()), 20);
  korvia::QuitConfirmWindowController::resetShared();
}

TEST_F(DialogScreenshot, LogExportResultSaysWhereTheArchiveWentOrThatItFailed) {
  auto& result = korvia::LogExportResultWindowController::sharedResultWindow();
  result.showResult(true, "/home/ana/Desktop/KorviaClientLog-2026-12-15-10-30-00.zip");
  QImage saved = shown(result.window(), "log-export-saved");
  EXPECT_GT(darkPixelsIn(saved, result.tipsLabel()), 300) << "the place is drawn";
  EXPECT_GT(darkPixelsIn(saved, result.openFolderBtn()), 20);
  EXPECT_GT(darkPixelsIn(saved, result.okBtn()), 10);
  result.close();
  result.showResult(false, "/media/stick/logs.zip");
  QImage failed = shown(result.window(), "log-export-failed");
  EXPECT_GT(darkPixelsIn(failed, result.tipsLabel()), 200);
  EXPECT_FALSE(result.openFolderBtn()->isVisible());
  korvia::LogExportResultWindowController::resetShared();
}

// The command stands whole on a line of its own, in a field as wide as the dialog that scrolls:
// never wrapped, least of all inside its quoted camera name.
TEST_F(DialogScreenshot, CameraDriverTipShowsHowToLoadTheDriver) {
  // Where polkit cannot load it: the command to copy.
  korvia::ApproveCamTipsWinController::setActivator(
      korvia::ApproveCamTipsWinController::Activator{});
  auto& tip = korvia::ApproveCamTipsWinController::sharedApproveCamTipWindow();
  EXPECT_EQ(tip.loadCommand(),
            "sudo modprobe v4l2loopback card_label='Rido Vazizar Ozorad' exclusive_caps=1");
  EXPECT_TRUE(tip.tipText().contains(QString::fromStdString(tip.loadCommand())));
  QImage image = shown(tip.window(), "camera-driver-tip");
  EXPECT_GT(darkPixelsIn(image, tip.tipsLabel()), 300);
  EXPECT_GT(darkPixelsIn(image, tip.commandField()), 100) << "the command is drawn";
  EXPECT_GT(darkPixelsIn(image, tip.confirmBtn()), 20);
  QPlainTextEdit* field = tip.commandField();
  EXPECT_EQ(field->toPlainText().toStdString(), tip.loadCommand());
  EXPECT_TRUE(field->isReadOnly());
  EXPECT_EQ(field->document()->lineCount(), 1);
  EXPECT_EQ(field->lineWrapMode(), QPlainTextEdit::NoWrap) << "never wrapped";
  EXPECT_GT(field->horizontalScrollBar()->maximum(), 0) << "it scrolls to the rest";
  EXPECT_EQ(field->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  tip.confirmBtnClickAction();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), tip.loadCommand());
  korvia::ApproveCamTipsWinController::resetShared();
  korvia::ApproveCamTipsWinController::setActivator(std::nullopt);
}

TEST_F(DialogScreenshot, CameraDriverTipWhilePolkitLoadsTheDriver) {
  korvia::ApproveCamTipsWinController::setActivator(
      [](std::function<void(korvia::ApproveCamTipsWinController::Activation)>) {});
  auto& tip = korvia::ApproveCamTipsWinController::sharedApproveCamTipWindow();
  QImage offer = shown(tip.window(), "camera-driver-tip-offer");
  EXPECT_GT(darkPixelsIn(offer, tip.tipsLabel()), 300);
  tip.confirmBtnClickAction();
  QImage working = shown(tip.window(), "camera-driver-tip-working");
  EXPECT_GT(darkPixelsIn(working, tip.tipsLabel()), 50);
  korvia::ApproveCamTipsWinController::resetShared();
  korvia::ApproveCamTipsWinController::setActivator(std::nullopt);
}

// The name prompt's title and text read under a dark desktop palette (checked by shown()), and
// nothing sticks out of it.
TEST_F(DialogScreenshot, NamePromptShowsItsTitleTextAndField) {
  auto& prompt = korvia::ModifyDeviceNameWindowController::sharedInteractionTipWindow();
  prompt.presentName("Board Room Laptop");
  QImage image = shown(prompt.window(), "name-prompt");
  // The window's title is the heading it shows.
  EXPECT_EQ(prompt.window()->windowTitle(), prompt.modifyDeviceName_tipTittle()->text());
  expectFitsItsContent(prompt.window());
  EXPECT_GT(darkPixelsIn(image, prompt.modifyDeviceName_tipTittle()), 150);
  EXPECT_GT(darkPixelsIn(image, prompt.modifyDeviceName_editBox()), 50);
  // The empty-name warning has its room: showing it moves nothing.
  QRect buttons = prompt.modifyDeviceName_confirmButton()->geometry();
  prompt.modifyDeviceName_editBox()->setText("");
  prompt.modifyDeviceName_confirmButtonClickAction();
  EXPECT_TRUE(prompt.modifyDeviceName_InputEmptyTip()->isVisible());
  QApplication::processEvents();
  EXPECT_EQ(prompt.modifyDeviceName_confirmButton()->geometry(), buttons);
  shown(prompt.window(), "name-prompt-empty");
  prompt.close();
  korvia::ModifyDeviceNameWindowController::resetShared();
}

// About's links and texts read under a dark desktop palette (checked by shown()). A build
// without a web address shows no link line; one with an address shows it as a link.
TEST_F(DialogScreenshot, AboutShowsNameVersionAndLinks) {
  for (const char* address : {"", "https://korvia.test/about"}) {
    SCOPED_TRACE(address);
    if (*address)
      foundation::UserDefaults::standard().setString(korvia::LinkTextField::kAddressKey, address);
    auto& about = korvia::AboutWindowController::sharedInteractionTipWindow();
    QImage image = shown(about.window(), *address ? "about-with-address" : "about");
    EXPECT_GT(darkPixelsIn(image, about.about_appName()), 100);
    EXPECT_EQ(about.about_copyRightTwo()->isVisible(), bool(*address));
    if (*address) {
      EXPECT_GT(darkPixelsIn(image, about.about_copyRightTwo()), 20) << "the address is drawn";
    }
    about.close();  // closes its update tips too, made on the way
    korvia::AboutWindowController::resetShared();
    korvia::UpdatingTipsWindowController::resetShared();
    korvia::OtherTipWindowController::resetShared();
  }
}

// The question a receiver's first remote-control record brings: who asks, what allowing means,
// Allow and Don't Allow, with a long receiver name cut on one line; on Wayland during a share
// that runs without remote control, that allowing acts from the next share.
TEST_F(DialogScreenshot, RemoteControlPermissionNamesTheReceiver) {
  struct Case {
    const char* picture;
    std::string name;
    const char* text = "GetPermission_Text_RemoteControl";
  };
  for (const Case& c :
       {Case{"remote-control-permission", "Board Room 4"},
        Case{"remote-control-permission-long-name", std::string(70, 'W') + " <b>Lobby</b>"},
        Case{"remote-control-permission-next-share", "Board Room 4",
             "GetPermission_Text_RemoteControlNextShare"}}) {
    SCOPED_TRACE(c.picture);
    korvia::GetPermissionWindowController permission;
    permission.showWindow();  // as the application shows it, then fills it
    permission.askRemoteControl(c.name, "GetPermission_Title_RemoteControl", c.text,
                                korvia::GetPermissionWindowController::kRemoteControlIdentifier);
    QImage image = shown(permission.window(), c.picture);
    expectFitsItsContent(permission.window());
    EXPECT_EQ(permission.getPermission_text()->text(), ui::LQ(c.text));
    QLabel* title = permission.getPermission_title();
    EXPECT_TRUE(title->text().contains(QString::fromStdString(c.name).left(8)));
    EXPECT_TRUE(title->text().contains(" asks to control this computer"));
    // Every word of the title fits its width: the name is cut, not the window.
    for (const QString& word : title->text().split(' '))
      EXPECT_LE(title->fontMetrics().horizontalAdvance(word), title->contentsRect().width())
          << word.toStdString();
    EXPECT_GT(darkPixelsIn(image, permission.getPermission_title()), 150);
    EXPECT_GT(darkPixelsIn(image, permission.getPermission_text()), 150);
    EXPECT_EQ(permission.getPermission_openButton()->text(), ui::LQ("GetPermission_AllowButton"));
    EXPECT_EQ(permission.getPermission_closeButton()->text(), ui::LQ("GetPermission_DenyButton"));
    EXPECT_GT(darkPixelsIn(image, permission.getPermission_openButton()), 20);
    EXPECT_GT(darkPixelsIn(image, permission.getPermission_closeButton()), 20);
    permission.close();
  }
}

// A start that found Korvia running: first that it waits for that copy, then that the copy does
// not answer, each with the copy's process id, its text whole and its one button.
TEST_F(DialogScreenshot, RunningCopyWaitWindowSaysItWaitsThenThatTheCopyDoesNotAnswer) {
  korvia::RunningCopyWaitWindow wait;
  const struct {
    const char* name;
    void (korvia::RunningCopyWaitWindow::*fill)(std::optional<long>);
    const char* title;
    const char* button;
  } states[] = {
      {"running-copy-waiting", &korvia::RunningCopyWaitWindow::showWaiting,
       "SecondStart_WaitingTitle", "CancelButton"},
      {"running-copy-no-answer", &korvia::RunningCopyWaitWindow::showNoAnswer,
       "SecondStart_NoAnswerTitle", "SecondStart_Close"},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.name);
    (wait.*state.fill)(48213);
    EXPECT_EQ(wait.frame()->titleLabel()->text(), ui::LQ(state.title));
    EXPECT_TRUE(wait.frame()->messageLabel()->text().contains("(process 48213)"));
    EXPECT_EQ(wait.button()->text(), ui::LQ(state.button));
    QImage image = shown(wait.window(), state.name);
    EXPECT_GT(darkPixelsIn(image, wait.frame()->titleLabel()), 100) << "the title is drawn";
    EXPECT_GT(darkPixelsIn(image, wait.frame()->messageLabel()), 300) << "the message is drawn";
    EXPECT_GT(darkPixelsIn(image, wait.button()), 10) << "the button is drawn";
    expectFitsItsContent(wait.window());
  }
  wait.close();
}

// Every other tip: one look, its text and buttons fit and read.
TEST_F(DialogScreenshot, TheOtherTipsFitAndRead) {
  korvia::GetPermissionWindowController permission;
  permission.fill("GetPermission_Title_CaptureScreen", "getPermission_captureScreen");
  korvia::KeyboardReqWindow keyboard;
  korvia::LocalNetworkPermissionWin network;
  korvia::PinOrIpTimeoutWindowController timeout;
  korvia::UpdatingTipsWindowController updating;
  korvia::OtherTipWindowController other;
  other.otherTipWindow_textLabel()->setText(QString::fromStdString(ui::L("Update_ConnectFail")));
  other.otherTipWindow_button()->setText(ui::LQ("ConfirmButton"));
  const std::pair<const char*, QWidget*> tips[] = {
      {"permission-tip", permission.window()}, {"keyboard-tip", keyboard.window()},
      {"local-network-tip", network.window()}, {"timeout-tip", timeout.window()},
      {"updating-tip", updating.window()},     {"other-tip", other.window()},
  };
  for (auto [name, window] : tips) {
    SCOPED_TRACE(name);
    shown(window, name);
    expectFitsItsContent(window);
    window->close();
  }
}

}  // namespace

int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
