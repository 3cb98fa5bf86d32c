#pragma once

#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;

namespace korvia {

// A one-line tip with one button that closes it (the About window's update outcomes). One per
// process; each showing overwrites its text and button.
class OtherTipWindowController : public ui::WindowController {
 public:
  static OtherTipWindowController& sharedOtherTipWindow();
  static void resetShared();
  OtherTipWindowController();

  QLabel* otherTipWindow_textLabel() const { return text_; }
  QPushButton* otherTipWindow_button() const { return button_; }

 private:
  QLabel* text_ = nullptr;
  QPushButton* button_ = nullptr;
};

}  // namespace korvia
