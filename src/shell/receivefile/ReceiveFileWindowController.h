#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "files/KRSessionDownloader.h"
#include "platform/foundation/Scheduler.h"
#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;
class QWidget;

namespace korvia {

// Told the user's answer to a file the receiver offers, and the download's outcome. Both
// optional (empty defaults).
class ReceiveFileWinOperator {
 public:
  virtual ~ReceiveFileWinOperator() = default;
  // 0 refused (Cancel, or the save panel cancelled), 1 accepted, 2 no answer within 10 s.
  virtual void buttonClickEvent(long answer) {}
  // 1 finished, 0 failed; nothing for a download the user cancelled.
  virtual void downloadStatChanged(long status) {}
};

// Where the user saves a file: a path, and whether a file there is being replaced (the panel
// asked and the user confirmed).
struct SavePanelChoice {
  std::filesystem::path path;
  bool replacesExisting = false;
};

// The window that asks, for 10 seconds, whether to save a file the receiver offers, then saves
// it with the resumable downloader. One per process. Main thread only.
class ReceiveFileWindowController : public ui::WindowController {
 public:
  static constexpr double kAnswerSeconds = 10.0;

  // Shows a save panel over the parent proposing the name, then calls done once with the choice
  // or none (cancelled). Tests install their own; null restores the file dialog.
  using SavePanelPresenter =
      std::function<void(QWidget* parent, const QString& proposedName,
                         std::function<void(std::optional<SavePanelChoice>)> done)>;
  static void setSavePanelPresenter(SavePanelPresenter presenter);

  static ReceiveFileWindowController& sharedReceiveFileWindow();
  // Drops the shared window (tests).
  static void resetShared();

  ReceiveFileWindowController();
  ~ReceiveFileWindowController() override;

  // Fills the window for a new offer; nothing changes when any value is empty. The name is
  // shown and proposed as a safe base name.
  void updateUI(const std::string& serverName, const std::string& fileName, const std::string& url);
  // Shows the window and gives the offer a fresh 10 s.
  void showWindow();
  void showRelativeToWindow(QWidget* parent);
  void startShowTimer();
  void stopShowTimer();
  void showTimerOutPack();
  void cancelBtnClickAction();
  void saveBtnClickAction();

  void setDelegate(ReceiveFileWinOperator* delegate) { delegate_ = delegate; }
  ReceiveFileWinOperator* delegate() const { return delegate_; }
  const std::string& fileName() const { return fileName_; }
  const std::string& fileUrlStr() const { return fileUrlStr_; }
  const std::string& currentServerName() const { return currentServerName_; }
  bool hasShowTimer() const { return showTimer_ != nullptr; }
  std::shared_ptr<krfiles::KRSessionDownloader> downloader() const { return downloader_; }

  QLabel* receiveTipsLabel() const { return receiveTipsLabel_; }
  QLabel* receiveFileNameLabel() const { return receiveFileNameLabel_; }
  QPushButton* cancelBtn() const { return cancelBtn_; }
  QPushButton* saveBtn() const { return saveBtn_; }

 private:
  void startDownload(const SavePanelChoice& choice);

  QLabel* receiveTipsLabel_ = nullptr;
  QLabel* receiveFileNameLabel_ = nullptr;
  QPushButton* cancelBtn_ = nullptr;
  QPushButton* saveBtn_ = nullptr;
  ReceiveFileWinOperator* delegate_ = nullptr;
  std::string fileName_;
  std::string fileUrlStr_;
  std::string currentServerName_;
  std::shared_ptr<foundation::Timer> showTimer_;
  std::shared_ptr<krfiles::KRSessionDownloader> downloader_;
  // Bumped when the window goes, so a late save-panel answer does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvia
