#pragma once

#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/WindowController.h"

class QEventLoop;
class QLabel;
class QPushButton;

namespace session {

// The one shared one-button warning dialog: moderator refusals, time-outs, other warnings, and
// the request-pending dialog while a moderator request waits (its button then withdraws the
// request). Owners set the text, the button's title and its identifier at every showing; the
// identifier names the situation and is read back by the owners. Main thread only.
class MasterControlWarnWindowController : public ui::WindowController {
 public:
  static constexpr int kReturnKeyCode = 36;

  static MasterControlWarnWindowController& sharedInteractionTipWindow();
  // Drops the shared dialog (tests).
  static void resetShared();

  // The notification a confirm posts for a button identifier, or none (the button only closes).
  static const char* notificationForIdentifier(const std::string& identifier);

  QLabel* masterConWarn_multiText() const { return text_; }
  QPushButton* masterConWarn_button() const { return button_; }
  void setMessage(const std::string& text);
  void setButton(const std::string& title, const std::string& identifier);
  std::string buttonIdentifier() const;
  bool isVisible() const;

  // The button's action and Return (key code 36, on key-up) both confirm.
  void masterConWarn_buttonClickAction();
  void keyUp(int keyCode);
  void enterConfirmButtonClickAction();

  // Runs an application-modal loop until this dialog's window closes; the closing of any other
  // window leaves it running.
  void runModal();
  bool isRunningModal() const { return modalLoop_ != nullptr; }

  MasterControlWarnWindowController();
  ~MasterControlWarnWindowController() override;

 private:
  void stopModalAction(const foundation::Notification& note);

  QLabel* text_ = nullptr;
  QPushButton* button_ = nullptr;
  QEventLoop* modalLoop_ = nullptr;
  foundation::Observation closeObservation_;
};

}  // namespace session
