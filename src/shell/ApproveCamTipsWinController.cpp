/*
 * Shows a tip that either loads the camera driver with root rights or hands over the shell command
 * for it; the constructor settles which, by whether activator_ holds a function. When loading,
 * state_ goes from Offer to Working, then to Done on success or back to Offer with the reason, so
 * the user can try again. Texts go through setTip, which parts the prose from a trailing command,
 * so loadCommand_ and the command field must exist before the first text is set. An answer that
 * comes after the window is gone is dropped.
 */
#include "shell/ApproveCamTipsWinController.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/PrivilegedRunner.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowController.h"
#include "roomdev/BYOMManager.h"
#include "shell/TipWindowSupport.h"
#include "shell/TwoButtonTipWindow.h"

namespace korvia {

namespace {

std::unique_ptr<ApproveCamTipsWinController>& approveCamTipsWinControllerInstance() {
  return ui::windowHolder<ApproveCamTipsWinController>();
}

std::optional<ApproveCamTipsWinController::Activator>& chosenActivator() {
  static std::optional<ApproveCamTipsWinController::Activator> activator;
  return activator;
}

// The room devices' installer, through pkexec; nothing where pkexec is not installed.
ApproveCamTipsWinController::Activator systemActivator() {
  // The empty function makes activator_ test false, which switches the window to copying the
  // command. This is looked up once per window, so a pkexec installed later is noticed only by a
  // new window.
  if (!sys::PrivilegedRunner().available()) return {};
  return [](std::function<void(ApproveCamTipsWinController::Activation)> done) {
    auto* installer = dynamic_cast<roomdev::CastCamExInstaller*>(
        &roomdev::BYOMManager::getInstance().installer());
    // The cast gives null when the manager uses another kind of installer. The answer is then
    // given at once, inside the activator call, and its detail text ends up as the reason in the
    // failure message.
    if (!installer) {
      done({sys::PrivilegedOutcome::Unavailable, false, "no camera driver to load"});
      return;
    }
    installer->activateDriver(sys::PrivilegedRunner(), std::move(done));
  };
}

std::string cameraName() {
  auto value =
      foundation::UserDefaults::standard().objectForKey(roomdev::BYOMManager::kCameraNameKey);
  // The type is tested before get, which would throw on a number or other non-string value. A
  // missing, non-string or empty setting gives the default name.
  if (value && value->is_string() && !value->get<std::string>().empty()) {
    return value->get<std::string>();
  }
  return roomdev::BYOMManager::kDefaultCameraName;
}

}  // namespace

ApproveCamTipsWinController& ApproveCamTipsWinController::sharedApproveCamTipWindow() {
  if (!approveCamTipsWinControllerInstance()) {
    approveCamTipsWinControllerInstance() = std::make_unique<ApproveCamTipsWinController>();
    ui::releaseWithApplication(&ApproveCamTipsWinController::resetShared);
  }
  return *approveCamTipsWinControllerInstance();
}

void ApproveCamTipsWinController::resetShared() { approveCamTipsWinControllerInstance().reset(); }

// A window that already exists keeps the activator it copied when built; call resetShared to have
// the shared window pick up the new one.
void ApproveCamTipsWinController::setActivator(std::optional<Activator> activator) {
  chosenActivator() = std::move(activator);
}

ApproveCamTipsWinController::ApproveCamTipsWinController()
    : ui::WindowController("ApproveCamTipsWinController", QSize(460, 250), tipwindow::frame()) {
  // The name is quoted for the shell the user pastes it into; a quote inside it is escaped.
  std::string name = cameraName();
  std::string quoted;
  for (char c : name) {
    if (c == '\'') {
      // A single-quoted shell string cannot contain a single quote, so this closes the string,
      // adds an escaped quote and opens it again. The name Ann's Cam ends up as
      // card_label='Ann'\''s Cam'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  loadCommand_ = "sudo modprobe v4l2loopback card_label='" + quoted + "' exclusive_caps=1";
  // Tests the optional, not the function in it: a chosen but empty function is kept as it is and
  // does not fall back to the system activator.
  activator_ = chosenActivator() ? *chosenActivator() : systemActivator();
  // Systems from 15 on get the newer text, as the version check reads them.
  const bool newer = foundation::ProcessInfo::osVersion().major >= 15;
  std::string key =
      newer ? "GetPermission_Title_ApproveCam_New" : "GetPermission_Title_ApproveCam_Old";
  // Overrides the choice by version, which therefore counts only when the command is copied: there
  // 14 takes the old text and 15 the new one.
  if (activator_) key = "GetPermission_Title_ApproveCam_Activate";
  auto tip = tipwindow::buildTwoButtonTip(
      tipwindow::frameOf(*this), QString(), ui::LQ("CancelButton"), "approveCamTips_cancel",
      ui::LQ(activator_ ? "ApproveCam_Button_Activate" : "ApproveCam_Button_Copy"),
      "approveCamTips_confirm");
  tipsLabel_ = tip.text;
  cancelBtn_ = tip.cancel;
  confirmBtn_ = tip.confirm;
  tipsLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The command on one line, in a monospace field that scrolls: selectable and copied by hand
  // whole, never broken inside a quoted argument.
  // Its scroll bar says there is more of it to the right.
  commandField_ = new QPlainTextEdit(window());
  ui::setIdentifier(commandField_, "approveCamTips_command");
  commandField_->setAccessibleName(ui::LQ("ApproveCam_Button_Copy"));
  commandField_->setReadOnly(true);
  // Lets Tab move on to the next control, so keyboard users do not get stuck in the field.
  commandField_->setTabChangesFocus(true);
  commandField_->setLineWrapMode(QPlainTextEdit::NoWrap);
  commandField_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  commandField_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(ui::theme::font(ui::theme::TextStyle::Body).pixelSize());
  commandField_->setFont(mono);
  commandField_->setPlainText(QString::fromStdString(loadCommand_));
  // One line of text above the scroll bar.
  commandField_->setFixedHeight(
      QFontMetrics(mono).lineSpacing() + int(2 * commandField_->document()->documentMargin()) +
      2 * commandField_->frameWidth() + commandField_->horizontalScrollBar()->sizeHint().height());
  tipwindow::frameOf(*this)->body()->addWidget(commandField_);
  tipwindow::frameOf(*this)->body()->addStretch();
  setTip(ui::Localization::format(key, {foundation::ProcessInfo::bundleName(), loadCommand_}));

  setDefaultButton(confirmBtn_);
  // Goes through click(), which does nothing on a disabled button, so Escape cannot close the
  // window while the driver is loading.
  setEscapeAction([this] { cancelBtn_->click(); });
  QObject::connect(cancelBtn_, &QPushButton::clicked, [this] { cancelBtnClickAction(); });
  QObject::connect(confirmBtn_, &QPushButton::clicked, [this] { confirmBtnClickAction(); });
}

ApproveCamTipsWinController::~ApproveCamTipsWinController() = default;

void ApproveCamTipsWinController::setTip(const std::string& text) {
  QString all = QString::fromStdString(text);
  QString command = QString::fromStdString(loadCommand_);
  // Only a command at the very end is recognised. A translation that puts words after it keeps the
  // command in the prose and hides the field. With it last, "Run: " plus the command leaves "Run:"
  // in the label.
  bool withCommand = all.endsWith(command);
  tipsLabel_->setText(withCommand ? all.left(all.size() - command.size()).trimmed() : all);
  commandField_->setVisible(withCommand);
  // Back to the start, so a command scrolled sideways earlier is shown from its first word.
  commandField_->horizontalScrollBar()->setValue(0);
}

QString ApproveCamTipsWinController::tipText() const {
  // isHidden() tells whether the field was hidden explicitly, so the result is also right before
  // the window is first shown, when isVisible() would still be false.
  if (commandField_->isHidden()) return tipsLabel_->text();
  return tipsLabel_->text() + "\n\n" + commandField_->toPlainText();
}

void ApproveCamTipsWinController::cancelBtnClickAction() { close(); }

void ApproveCamTipsWinController::confirmBtnClickAction() {
  if (state_ == State::Done) {
    close();
    return;
  }
  // The button is disabled during the load, but this method is public; the test keeps a direct
  // call from starting a second load.
  if (state_ == State::Working) return;
  if (activator_) {
    activate();
    return;
  }
  if (QClipboard* clipboard = QApplication::clipboard()) {
    clipboard->setText(QString::fromStdString(loadCommand_));
  }
  close();
}

void ApproveCamTipsWinController::activate() {
  // The state, text and buttons are set before the activator runs because it may answer before it
  // returns. Set afterwards, they would overwrite the result and leave the window stuck in
  // Working.
  state_ = State::Working;
  setTip(ui::L("ApproveCam_Activating"));
  confirmBtn_->setEnabled(false);
  cancelBtn_->setEnabled(false);
  // The callback holds only a weak reference, which expires with the window, so a late answer
  // never reaches a destroyed object.
  std::weak_ptr<bool> alive = alive_;
  activator_([this, alive](Activation activation) {
    if (alive.lock()) activationEnded(activation);
  });
}

void ApproveCamTipsWinController::showOffer(const std::string& text) {
  // Back in Offer, the confirm button starts a new attempt.
  state_ = State::Offer;
  setTip(text);
  confirmBtn_->setText(ui::LQ("ApproveCam_Button_Activate"));
  confirmBtn_->setEnabled(true);
  cancelBtn_->setEnabled(true);
}

void ApproveCamTipsWinController::activationEnded(const Activation& activation) {
  using sys::PrivilegedOutcome;
  // This flag alone decides success and is read before the outcome, so a command that ran well
  // without producing the camera still counts as a failure below.
  if (activation.installed) {
    state_ = State::Done;
    setTip(ui::L("ApproveCam_Activated"));
    confirmBtn_->setText(ui::LQ("ConfirmButton"));
    confirmBtn_->setEnabled(true);
    cancelBtn_->hide();
    return;
  }
  switch (activation.outcome) {
    case PrivilegedOutcome::Cancelled:
      showOffer(ui::Localization::format("ApproveCam_ActivateCancelled", {loadCommand_}));
      break;
    case PrivilegedOutcome::Refused:
      showOffer(ui::Localization::format("ApproveCam_ActivateRefused", {loadCommand_}));
      break;
    default: {
      // The driver loaded without a device of our name, the command failed, or nothing ran.
      std::string why =
          activation.detail.empty() ? ui::L("ApproveCam_NoCamera") : activation.detail;
      showOffer(ui::Localization::format("ApproveCam_ActivateFailed", {why, loadCommand_}));
      break;
    }
  }
}

}  // namespace korvia
