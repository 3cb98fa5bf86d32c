#pragma once

#include <functional>

#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;

namespace korvia {

// Asks the user to allow location use (needed on systems where the network's name is tied to
// it): a text, Cancel, and a button that opens the system's location settings. One per process.
class LocationTipsWinController : public ui::WindowController {
 public:
  static LocationTipsWinController& sharedLocationTipWindow();
  static void resetShared();  // tests
  // Opens the system's location settings; by default there are none to open, which is logged.
  static void setSettingsOpener(std::function<void()> opener);

  QLabel* tipsLabel() const { return tipsLabel_; }
  QPushButton* cancelBtn() const { return cancelBtn_; }
  QPushButton* confirmBtn() const { return confirmBtn_; }

  void cancelBtnClickAction();
  void confirmBtnClickAction();

  LocationTipsWinController();
  ~LocationTipsWinController() override;

 private:
  QLabel* tipsLabel_ = nullptr;
  QPushButton* cancelBtn_ = nullptr;
  QPushButton* confirmBtn_ = nullptr;
};

}  // namespace korvia
