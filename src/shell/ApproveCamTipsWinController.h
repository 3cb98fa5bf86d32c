#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/WindowController.h"
#include "roomdev/CastCamDrvInstaller.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace korvia {

// Makes the room camera available: here the virtual camera is the v4l2loopback driver, which
// only root can load. Where polkit's pkexec is there, the confirm button loads it (the user
// authenticates), the tip shows that it is working and then how it went; elsewhere the button
// copies the command that loads it to the clipboard and closes. The command stays in the text,
// selectable, either way: on a line of its own in a monospace field that scrolls sideways and
// never wraps, so no quoted argument is ever broken. Cancel closes. One per process; the connected
// screen shows it over its window at the floating level when the camera is asked for without a
// driver.
class ApproveCamTipsWinController : public ui::WindowController {
 public:
  using Activation = roomdev::CastCamExInstaller::Activation;
  // Loads the driver and answers once, on the main queue.
  using Activator = std::function<void(std::function<void(Activation)>)>;
  enum class State { Offer, Working, Done };

  static ApproveCamTipsWinController& sharedApproveCamTipWindow();
  static void resetShared();  // tests
  // What windows made from now on load the driver with. None (the default): the room devices'
  // installer through pkexec when pkexec is on PATH, else nothing; an empty function: nothing.
  static void setActivator(std::optional<Activator> activator);

  // The prose of the tip; the command, where the tip gives it, is in commandField().
  QLabel* tipsLabel() const { return tipsLabel_; }
  QPlainTextEdit* commandField() const { return commandField_; }
  // The whole tip as the user reads it: the prose, then the command where one is shown.
  QString tipText() const;
  QPushButton* cancelBtn() const { return cancelBtn_; }
  QPushButton* confirmBtn() const { return confirmBtn_; }
  // The shell command that loads the driver under the virtual camera's name.
  const std::string& loadCommand() const { return loadCommand_; }
  bool canActivate() const { return static_cast<bool>(activator_); }
  State state() const { return state_; }

  void cancelBtnClickAction();
  void confirmBtnClickAction();

  ApproveCamTipsWinController();
  ~ApproveCamTipsWinController() override;

 private:
  void activate();
  void activationEnded(const Activation& activation);
  void showOffer(const std::string& text);
  // Shows a tip's text: a command at its end goes into the command field.
  void setTip(const std::string& text);

  QLabel* tipsLabel_ = nullptr;
  QPlainTextEdit* commandField_ = nullptr;
  QPushButton* cancelBtn_ = nullptr;
  QPushButton* confirmBtn_ = nullptr;
  std::string loadCommand_;
  Activator activator_;
  State state_ = State::Offer;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvia
