#pragma once

#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;

namespace korvia {

// The one-line tip the connect flows show when the command channel to a receiver cannot be
// opened. One per process.
class PinOrIpTimeoutWindowController : public ui::WindowController {
 public:
  static PinOrIpTimeoutWindowController& sharedInteractionTipWindow();
  static void resetShared();
  PinOrIpTimeoutWindowController();

  QLabel* pinOrIpTimeout_multiText() const { return text_; }
  QPushButton* pinOrIpTimeout_button() const { return button_; }

 private:
  QLabel* text_ = nullptr;
  QPushButton* button_ = nullptr;
};

}  // namespace korvia
