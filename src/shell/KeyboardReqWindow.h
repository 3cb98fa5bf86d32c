#pragma once

#include "platform/ui/WindowController.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace korvia {

// Asks before opening the on-screen keyboard's settings, with a box to never ask again. A new
// window each time it is shown.
class KeyboardReqWindow : public ui::WindowController {
 public:
  static constexpr const char* kShowKbodTipKey = "krShowKbodTip";
  KeyboardReqWindow();

  QLabel* tvContent() const { return content_; }
  QCheckBox* cbShow() const { return never_; }
  QPushButton* btnOpen() const { return open_; }
  QPushButton* btnClose() const { return close_; }

  // Stores the box ("krShowKbodTip": 1 checked, 0 not), opens the settings page, closes.
  void openSys();
  // Closes without storing the box.
  void closeWin();

 private:
  QLabel* content_ = nullptr;
  QCheckBox* never_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace korvia
