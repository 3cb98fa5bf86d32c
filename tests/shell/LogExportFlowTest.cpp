// The log export from the main menu and the settings popover: the save dialog's answer decides
// where the archive goes, the collecting window shows while it is written, and the result
// window says where it went (with a way to its folder) or that it failed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <regex>
#include <thread>

#include "app/LogExportFlow.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Assets.h"
#include "shell/GetingLogsWindowController.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using korvia::LogExportFlow;
using korvia::LogExportResultWindowController;

// Runs the export with no real dialog or file manager: the hooks return `answer` as the chosen
// path and record what the flow suggested and which folders it opened. KORVIA_HOME points at a
// temporary folder, so the paths under test stay inside it. The windows are shared instances, so
// each test ends by resetting them; otherwise one left visible could satisfy the next test's wait.
class LogExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset variable and an empty one both leave savedHome_ empty, and TearDown then unsets it.
    if (const char* h = std::getenv("KORVIA_HOME")) savedHome_ = h;
    ::setenv("KORVIA_HOME", home.path.c_str(), 1);
    LogExportFlow::setHooks({[this](QWidget*, const fs::path& suggested) {
                               suggestions.push_back(suggested);
                               return answer;
                             },
                             [this](const fs::path& folder) { opened.push_back(folder); }});
  }
  void TearDown() override {
    // The hooks capture this fixture, so they must go before it is destroyed.
    LogExportFlow::setHooks({});
    LogExportResultWindowController::resetShared();
    korvia::GetingLogsWindowController::resetShared();
    if (savedHome_.empty()) {
      ::unsetenv("KORVIA_HOME");
    } else {
      ::setenv("KORVIA_HOME", savedHome_.c_str(), 1);
    }
  }
  QWidget* collecting() {
    return korvia::GetingLogsWindowController::sharedGetingLogsWindow().window();
  }
  LogExportResultWindowController& result() {
    return LogExportResultWindowController::sharedResultWindow();
  }
  // The archive is written on a background queue and reported on the main queue.
  bool waitForResult() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // No event loop runs here, so the main queue is drained by hand on each pass. The deadline
    // turns an export that never reports into a failed assertion instead of a hang.
    while (!result().window()->isVisible()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      foundation::DispatchQueue::main().drain();
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  testsupport::TempFolder home{"log-export-home"};
  fs::path answer;
  std::vector<fs::path> suggestions, opened;
  QWidget main;

 private:
  std::string savedHome_;
};

TEST_F(LogExport, SuggestsADatedArchiveOnTheDesktopOrElseInTheHomeFolder) {
  // Four digits for the year, then five two-digit groups down to the seconds, as in
  // KorviaClientLog-2026-12-15-10-30-00.zip.
  const std::regex name(R"(KorviaClientLog-\d{4}(-\d\d){5}\.zip)");
  fs::path inHome = LogExportFlow::suggestedPath(std::chrono::system_clock::now());
  // The temporary home has no Desktop folder yet, so the suggestion falls back to the home folder
  // itself.
  EXPECT_EQ(inHome.parent_path(), home.path);
  EXPECT_TRUE(std::regex_match(inHome.filename().string(), name)) << inHome;
  EXPECT_FALSE(fs::exists(home.path / "Desktop")) << "asking made a desktop folder";
  fs::create_directories(home.path / "Desktop");
  EXPECT_EQ(LogExportFlow::suggestedPath(std::chrono::system_clock::now()).parent_path(),
            home.path / "Desktop");
}

TEST_F(LogExport, CancellingTheDialogWritesNothingAndShowsNothing) {
  // An empty path is how the save dialog reports a cancel.
  answer.clear();
  LogExportFlow::start(&main);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_FALSE(collecting()->isVisible());
  // A result already posted to the main queue would show its window here.
  foundation::DispatchQueue::main().drain();
  EXPECT_FALSE(result().window()->isVisible());
}

TEST_F(LogExport, WritesWhereTheUserChoseAndSaysSoWithAWayToTheFolder) {
  fs::create_directories(home.path / "Documents");
  answer = home.path / "Documents" / "support-logs";  // the dialog may leave out the extension
  LogExportFlow::start(&main);
  // Checked before the main queue is drained, because the result is reported there.
  EXPECT_TRUE(collecting()->isVisible()) << "nothing shows while the archive is written";
  ASSERT_TRUE(waitForResult());
  // The flow adds the missing extension: support-logs becomes support-logs.zip, and the message
  // names that final path.
  fs::path archive = home.path / "Documents" / "support-logs.zip";
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_FALSE(collecting()->isVisible());
  EXPECT_EQ(result().tipsLabel()->text().toStdString(),
            ui::Localization::format("LogExport_Saved", {archive.string()}));
  ASSERT_TRUE(result().openFolderBtn()->isVisible());
  QTest::mouseClick(result().openFolderBtn(), Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  // The folder holding the archive is opened, not the archive, and the same click closes the
  // result window.
  EXPECT_EQ(opened[0], home.path / "Documents");
  EXPECT_FALSE(result().window()->isVisible());
}

TEST_F(LogExport, AFailureIsShown) {
  // The parent folder does not exist, so the archive cannot be written there.
  answer = home.path / "no-such-folder" / "logs.zip";
  LogExportFlow::start(&main);
  ASSERT_TRUE(waitForResult());
  EXPECT_EQ(result().tipsLabel()->text().toStdString(),
            ui::Localization::format("LogExport_Failed", {answer.string()}));
  EXPECT_FALSE(result().openFolderBtn()->isVisible());
  QTest::mouseClick(result().okBtn(), Qt::LeftButton);
  EXPECT_FALSE(result().window()->isVisible());
  EXPECT_TRUE(opened.empty());
}

}  // namespace
