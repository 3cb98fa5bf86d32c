#pragma once

#include <string>

#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;

namespace korvia {

// Tells the user how to make the room camera available: here the virtual camera is the
// v4l2loopback driver, which only the user can load. Cancel closes; the confirm button copies
// the command that loads it to the clipboard and closes. One per process; the connected screen
// shows it over its window at the floating level when the camera is asked for without a driver.
class ApproveCamTipsWinController : public ui::WindowController {
 public:
  static ApproveCamTipsWinController& sharedApproveCamTipWindow();
  static void resetShared();  // tests

  QLabel* tipsLabel() const { return tipsLabel_; }
  QPushButton* cancelBtn() const { return cancelBtn_; }
  QPushButton* confirmBtn() const { return confirmBtn_; }
  // The shell command that loads the driver under the virtual camera's name.
  const std::string& loadCommand() const { return loadCommand_; }

  void cancelBtnClickAction();
  void confirmBtnClickAction();

  ApproveCamTipsWinController();
  ~ApproveCamTipsWinController() override;

 private:
  QLabel* tipsLabel_ = nullptr;
  QPushButton* cancelBtn_ = nullptr;
  QPushButton* confirmBtn_ = nullptr;
  std::string loadCommand_;
};

}  // namespace korvia
