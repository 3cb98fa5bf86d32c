/*
 * Edits the sender name in a dialog and keeps it in the user defaults. Typing runs through
 * controlTextDidChange, which enforces the length limit. Confirm and the Enter handlers lead to
 * save, which refuses a blank name, or stores a good one, announces it and closes. Cancel closes
 * too, but on a first run it stores the user name before that. The first-run state travels in the
 * confirm button's identifier, which Cancel reads and which both paths clear. One warning label
 * serves the blank and the too-long case.
 */
#include "shell/ModifyDeviceNameWindowController.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/Assets.h"
#include "platform/ui/DialogFrame.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowController.h"
#include "shell/ShellKeys.h"

namespace korvia {

namespace {
std::unique_ptr<ModifyDeviceNameWindowController>& modifyDeviceNameWindowControllerInstance() {
  return ui::windowHolder<ModifyDeviceNameWindowController>();
}

// Built on first use, so the check can be set or asked for at any point. It stays empty until
// setConnectionCheck fills it, and save tests for that.
std::function<bool()>& connectionCheck() {
  static std::function<bool()> check;
  return check;
}

// Trims white space and line breaks from both ends.
QString trimmed(const QString& s) { return s.trimmed(); }

// Runs a task each time the watched window is shown.
class ShowWatcher : public QObject {
 public:
  ShowWatcher(QObject* parent, std::function<void()> onShow)
      : QObject(parent), onShow_(std::move(onShow)) {}
  // Returning false passes the event on, so the window still handles its own showing.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) onShow_();
    return false;
  }

 private:
  std::function<void()> onShow_;
};
}  // namespace

// Builds the dialog on the first call, and again on the first call after resetShared. A reference
// kept from before a reset is dangling.
ModifyDeviceNameWindowController& ModifyDeviceNameWindowController::sharedInteractionTipWindow() {
  if (!modifyDeviceNameWindowControllerInstance()) {
    modifyDeviceNameWindowControllerInstance() =
        std::make_unique<ModifyDeviceNameWindowController>();
    ui::releaseWithApplication(&ModifyDeviceNameWindowController::resetShared);
  }
  return *modifyDeviceNameWindowControllerInstance();
}

void ModifyDeviceNameWindowController::setConnectionCheck(std::function<bool()> check) {
  connectionCheck() = std::move(check);
}

void ModifyDeviceNameWindowController::resetShared() {
  modifyDeviceNameWindowControllerInstance().reset();
}

ModifyDeviceNameWindowController::ModifyDeviceNameWindowController()
    : ui::WindowController(
          "ModifyDeviceNameWindowController", QSize(460, 236),
          std::make_unique<ui::DialogFrame>(nullptr, ui::LQ("ModifyDeviceName_TipTittle"),
                                            ui::LQ("ModifyDeviceName_TipContent"))) {
  // Its window's title is its heading.
  auto* frame = static_cast<ui::DialogFrame*>(window());
  frame->setIcon(ui::Assets::imageNamed("BriskodColor Icon"), 40);
  image_ = frame->iconLabel();
  title_ = frame->titleLabel();
  content_ = frame->messageLabel();
  // A help line under the title: on one line across the dialog, never a lone word wrapped.
  ui::theme::styleLabel(content_, ui::theme::TextStyle::Caption, ui::theme::Role::TextSecondary);
  editBox_ = new TextFieldExpand(frame);
  ui::setIdentifier(editBox_, "modifyDeviceNameEdit");
  // A stored name wins. Without one the user name is offered as a suggestion, and showing it here
  // stores nothing.
  auto name = foundation::UserDefaults::standard().stringForKey(keys::kClientName);
  editBox_->setText(QString::fromStdString(name ? *name : foundation::ProcessInfo::userName()));
  editBox_->setAttribute(Qt::WA_MacShowFocusRect, false);
  editBox_->setTextFieldExpandDelegate(this);
  emptyTip_ = new QLabel(ui::LQ("InputEmptyTipContext"), frame);
  ui::theme::styleLabel(emptyTip_, ui::theme::TextStyle::Caption, ui::theme::Role::Danger);
  // Its line stays reserved, so the buttons don't jump when it shows.
  QSizePolicy keep = emptyTip_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  emptyTip_->setSizePolicy(keep);
  emptyTip_->hide();
  frame->body()->addWidget(editBox_);
  frame->body()->addWidget(emptyTip_);
  frame->body()->addStretch();
  cancelButton_ = frame->addButton(ui::LQ("CancelButton"), QDialogButtonBox::RejectRole);
  ui::setIdentifier(cancelButton_, "modifyDeviceName_cancelButton");
  // The prompt belongs to the window it was opened from: it blocks that window only.
  setModalToParent(true);
  confirmButton_ = frame->addButton(ui::LQ("ConfirmButton"), QDialogButtonBox::AcceptRole);

  setDefaultButton(confirmButton_);
  // Escape clicks the button instead of closing directly, so it gets the same first-run handling
  // as Cancel.
  setEscapeAction([this] { cancelButton_->click(); });
  QObject::connect(confirmButton_, &QPushButton::clicked,
                   [this] { modifyDeviceName_confirmButtonClickAction(); });
  QObject::connect(cancelButton_, &QPushButton::clicked,
                   [this] { modifyDeviceName_cancelButtonClickAction(); });
  // textEdited fires for the user's edits but not for setText, so the cut made in
  // controlTextDidChange does not call it again.
  QObject::connect(editBox_, &QLineEdit::textEdited, [this] { controlTextDidChange(); });
  // The prompt opens with the whole name selected, so typing replaces the suggestion.
  frame->installEventFilter(new ShowWatcher(frame, [this] {
    editBox_->setFocus();
    editBox_->selectAll();
  }));
  // Any window of the application closing resets the tip, this one's included.
  closeObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      ui::kWindowWillCloseNotification,
      [this](const foundation::Notification&) { afterCloseWindowPack(); });
}

ModifyDeviceNameWindowController::~ModifyDeviceNameWindowController() = default;

// Takes down any earlier warning, then puts one up again if the text is too long. Of 31 pasted
// units 30 stay, or 29 when the 30th is the first half of a surrogate pair. The warning then
// remains until the next edit.
void ModifyDeviceNameWindowController::controlTextDidChange() {
  if (!emptyTip_->isHidden()) emptyTip_->hide();
  QString text = editBox_->text();
  if (text.size() > kMaxNameLength) {
    // Say why the text stops growing instead of cutting it silently.
    emptyTip_->setText(ui::LQ("ModifyDeviceName_TooLong"));
    emptyTip_->show();
    // Never cut a character in half: a surrogate pair at the limit goes as a whole.
    qsizetype keep = kMaxNameLength;
    if (text.at(keep - 1).isHighSurrogate()) --keep;
    editBox_->setText(text.left(keep));
  }
}

void ModifyDeviceNameWindowController::presentName(const QString& name) {
  editBox_->setText(name);
  editBox_->setFocus();
  editBox_->selectAll();
}

// Moves the install marker on from its first-time value. A missing or different value does not
// match and is left alone, so repeated calls write nothing.
void ModifyDeviceNameWindowController::markNotFirstTime() {
  auto& d = foundation::UserDefaults::standard();
  if (d.stringForKey(keys::kClientFirstTimeInstall) == std::string(keys::kIsFirstTimeInstall)) {
    d.setString(keys::kClientFirstTimeInstall, keys::kNotFirstTimeInstall);
  }
}

// A blank name keeps the dialog open and leaves the first-run identifier in place, so a later
// Cancel still stores the user name. The install marker has already moved on by then.
void ModifyDeviceNameWindowController::save() {
  markNotFirstTime();
  QString name = trimmed(editBox_->text());
  if (name.isEmpty()) {
    // The label may still hold the too-long text, so the wording is set again before it is shown.
    emptyTip_->setText(ui::LQ("InputEmptyTipContext"));
    emptyTip_->show();
    KLOG_INFO("the enter modify device name is empty!~~");
    return;
  }
  // A name has been chosen: with the first-run identifier left in place, a later Cancel would
  // overwrite it with the user name.
  ui::setIdentifier(confirmButton_, "");
  // Stored before the notification goes out, so an observer that reads the defaults finds the new
  // name.
  foundation::UserDefaults::standard().setString(keys::kClientName, name.toStdString());
  foundation::NotificationCenter::defaultCenter().post(kNameChangedNotification);
  // The first test is whether a check was set at all, since calling an empty std::function throws;
  // the second runs it.
  if (connectionCheck() && connectionCheck()()) {
    foundation::NotificationCenter::defaultCenter().post("sendClientInformation");
  }
  close();
}

void ModifyDeviceNameWindowController::modifyDeviceName_confirmButtonClickAction() { save(); }
void ModifyDeviceNameWindowController::modifyDeviceName_inputEnterKeyAction() { save(); }

void ModifyDeviceNameWindowController::modifyDeviceName_EnterKeyIsUpOperator(int keyCode) {
  if (keyCode == TextFieldExpand::kReturnKeyCode) save();
}

// On a first run the field's text is ignored and the user name is stored. At other times the
// stored name stays as it was.
void ModifyDeviceNameWindowController::modifyDeviceName_cancelButtonClickAction() {
  markNotFirstTime();
  if (ui::identifier(confirmButton_) == kFirstRunIdentifier) {
    ui::setIdentifier(confirmButton_, "");
    foundation::UserDefaults::standard().setString(keys::kClientName,
                                                   foundation::ProcessInfo::userName());
  }
  close();
}

void ModifyDeviceNameWindowController::afterCloseWindowPack() {
  if (emptyTip_) emptyTip_->hide();
}

}  // namespace korvia
