#pragma once

#include <functional>

#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;

namespace korvia {

// Asks before the program ends while a receiver is connected (closing the main window where
// the desktop has no status area quits). Cancel closes; Quit closes and runs the quit action.
// One per process.
class QuitConfirmWindowController : public ui::WindowController {
 public:
  static QuitConfirmWindowController& sharedQuitConfirmWindow();
  static void resetShared();  // tests

  QLabel* tipsLabel() const { return tipsLabel_; }
  QPushButton* cancelBtn() const { return cancelBtn_; }
  QPushButton* confirmBtn() const { return confirmBtn_; }

  // What Quit does; replaced at every showing.
  void setQuitAction(std::function<void()> action) { quit_ = std::move(action); }

  QuitConfirmWindowController();
  ~QuitConfirmWindowController() override;

 private:
  QLabel* tipsLabel_ = nullptr;
  QPushButton* cancelBtn_ = nullptr;
  QPushButton* confirmBtn_ = nullptr;
  std::function<void()> quit_;
};

}  // namespace korvia
