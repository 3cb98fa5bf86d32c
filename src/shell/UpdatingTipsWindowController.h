#pragma once

#include "platform/ui/WindowController.h"

class QLabel;
class QProgressBar;

namespace korvia {

// The small "checking for an update" tip with a spinner. One per process.
class UpdatingTipsWindowController : public ui::WindowController {
 public:
  static UpdatingTipsWindowController& sharedUpdatingTipsWindow();
  static void resetShared();
  UpdatingTipsWindowController();

  QLabel* updatingTips_tipsLabel() const { return label_; }
  // A busy indicator (a range of 0..0 runs it).
  QProgressBar* updatingTips_tipsCircularIndicator() const { return spinner_; }
  void startSpinner();

 private:
  QLabel* label_ = nullptr;
  QProgressBar* spinner_ = nullptr;
};

}  // namespace korvia
