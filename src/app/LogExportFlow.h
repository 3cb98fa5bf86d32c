#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/foundation/Scheduler.h"
#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;
class QWidget;

namespace korvia {

// Says where an exported log archive went, with a button that opens its folder, or that it
// could not be written. One per process.
class LogExportResultWindowController : public ui::WindowController {
 public:
  static LogExportResultWindowController& sharedResultWindow();
  static void resetShared();  // tests

  // Success shows the archive's place and "Open Folder"; failure only the message.
  void showResult(bool ok, const std::filesystem::path& archive);
  void setOpenFolder(std::function<void(const std::filesystem::path&)> open) {
    openFolder_ = std::move(open);
  }

  QLabel* tipsLabel() const { return tipsLabel_; }
  QPushButton* openFolderBtn() const { return openFolderBtn_; }
  QPushButton* okBtn() const { return okBtn_; }

  LogExportResultWindowController();
  ~LogExportResultWindowController() override;

 private:
  QLabel* tipsLabel_ = nullptr;
  QPushButton* openFolderBtn_ = nullptr;
  QPushButton* okBtn_ = nullptr;
  std::filesystem::path folder_;
  std::function<void(const std::filesystem::path&)> openFolder_;
};

// The log export of the main menu and the settings popover: asks where to save the archive
// with the desktop's save dialog, shows the collecting window while the archive is written and
// then says where it went (or that it failed).
class LogExportFlow {
 public:
  struct Hooks {
    // Where to save; an empty path means the user cancelled. Default: the save dialog.
    std::function<std::filesystem::path(QWidget* over, const std::filesystem::path& suggested)>
        chooseDestination;
    // Opens a folder in the file manager. Default: the desktop's handler for the folder.
    std::function<void(const std::filesystem::path& folder)> openFolder;
  };
  static void setHooks(Hooks hooks);  // tests; empty members take the defaults

  // The desktop folder when there is one, else the home folder, with a dated archive name.
  static std::filesystem::path suggestedPath(foundation::WallTime now);
  static void start(QWidget* over);
};

}  // namespace korvia
