// The main window's close button and a later start of the program, where the desktop has no
// status area (the offscreen platform has none, as a default GNOME session has none).
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "platform/ui/Assets.h"
#include "platform/ui/StatusItem.h"
#include "shell/QuitConfirmWindowController.h"
#include "tests/shell/ShellFixture.h"

namespace {

using testsupport::ShellFixture;

class MainWindowClose : public ShellFixture {
 protected:
  // Matching by prefix counts a recorded call whatever arguments follow its name.
  int restores() const {
    return int(std::count_if(services.calls.begin(), services.calls.end(),
                             [](const auto& c) { return c.starts_with("restoreAudioOutput"); }));
  }
  // The controller is shared, so each call reaches the same window and a test can check it again
  // after clicking a button in it.
  korvia::QuitConfirmWindowController& ask() {
    return korvia::QuitConfirmWindowController::sharedQuitConfirmWindow();
  }
};

TEST_F(MainWindowClose, WithoutAStatusAreaClosingQuitsAsQuitDoes) {
  ASSERT_TRUE(launch());
  ASSERT_FALSE(korvia::KorviaGlobalUI::statusItem()->hasTray());
  // A running cast and a remembered output id are set before closing, so that the quit has a sound
  // output to put back.
  services.casting = true;
  services.savedAudioId = 7;
  // In Qt, close() returns false when the window refuses the close event. The window refuses here
  // although the program quits, because quitting goes through the termination counted below.
  EXPECT_FALSE(delegate->window()->close());
  EXPECT_EQ(terminations, 1);
  EXPECT_GE(restores(), 1) << "the sound output goes back as with Quit";
}

TEST_F(MainWindowClose, WhileAReceiverIsConnectedClosingAsksFirst) {
  ASSERT_TRUE(launch());
  services.receiverConnected = true;
  delegate->window()->close();
  EXPECT_EQ(terminations, 0);
  ASSERT_TRUE(ask().window()->isVisible());
  EXPECT_EQ(ask().tipsLabel()->text().toStdString(),
            ui::Localization::format("QuitWhileConnected_Tips", {"Korvia"}));
  EXPECT_TRUE(delegate->window()->isVisible());

  // Cancel drops the quit but not the question: the second close further down has to ask again
  // before Confirm can end the program.
  QTest::mouseClick(ask().cancelBtn(), Qt::LeftButton);
  EXPECT_FALSE(ask().window()->isVisible());
  EXPECT_EQ(terminations, 0);
  EXPECT_TRUE(delegate->window()->isVisible());

  delegate->window()->close();
  QTest::mouseClick(ask().confirmBtn(), Qt::LeftButton);
  EXPECT_FALSE(ask().window()->isVisible());
  EXPECT_EQ(terminations, 1);
}

// Shutting down closes the windows; the close then goes through and asks nothing.
TEST_F(MainWindowClose, ClosingDuringShutDownIsNotAskedAgain) {
  ASSERT_TRUE(launch());
  services.receiverConnected = true;
  // The receiver still counts as connected after this call, so the close below would ask if the
  // shutdown already under way did not take precedence.
  delegate->terminateSelf();
  ASSERT_EQ(terminations, 1);
  EXPECT_TRUE(delegate->window()->close());
  EXPECT_FALSE(ask().window()->isVisible());
  EXPECT_EQ(terminations, 1);
}

TEST_F(MainWindowClose, ALaterStartAndTheStatusIconShowTheHiddenWindow) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(services.otherCopyStarted) << "no handler for a later start";
  delegate->window()->hide();
  services.otherCopyStarted();
  EXPECT_TRUE(delegate->window()->isVisible());

  // Qt still reports a minimized window as visible, so the isMinimized() check is the one that
  // proves the window was restored.
  delegate->window()->showMinimized();
  services.otherCopyStarted();
  EXPECT_TRUE(delegate->window()->isVisible());
  EXPECT_FALSE(delegate->window()->isMinimized());

  delegate->window()->hide();
  korvia::KorviaGlobalUI::statusItem()->activate();  // a left click on the icon
  EXPECT_TRUE(delegate->window()->isVisible());
}

}  // namespace
