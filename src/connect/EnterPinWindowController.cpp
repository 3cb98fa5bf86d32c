/*
 * Prompts for a password and hands it to a callback. User edits go through controlTextDidChange,
 * which keeps the accepted text in tmpEditVal_; Confirm and Return deliver that copy, not the
 * field's own text. Set the callback and the receiver's name before showing the window. The shared
 * instance is created on first use and destroyed by resetShared, after which references obtained
 * earlier dangle.
 */
#include "connect/EnterPinWindowController.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowController.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "connect/PinOrIpFormatter.h"
#include "link/KorviaGlobal.h"
#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/Assets.h"
#include "platform/ui/DialogFrame.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"

namespace korvia {

namespace {
std::unique_ptr<EnterPinWindowController>& enterPinWindowControllerInstance() {
  return ui::windowHolder<EnterPinWindowController>();
}
}  // namespace

EnterPinWindowController& EnterPinWindowController::sharedInteractionTipWindow() {
  if (!enterPinWindowControllerInstance()) {
    enterPinWindowControllerInstance() = std::make_unique<EnterPinWindowController>();
    // Registered once per created instance: after resetShared has emptied the holder, the next
    // call creates a window and registers again.
    ui::releaseWithApplication(&EnterPinWindowController::resetShared);
  }
  return *enterPinWindowControllerInstance();
}

void EnterPinWindowController::resetShared() { enterPinWindowControllerInstance().reset(); }

EnterPinWindowController::EnterPinWindowController()
    : ui::WindowController("EnterPinWindowController", QSize(400, 210),
                           std::make_unique<ui::DialogFrame>(nullptr, QString())) {
  // The cast holds because the constructor gives the base class a DialogFrame; setReceiverName
  // relies on the same.
  auto* frame = static_cast<ui::DialogFrame*>(window());
  QWidget* w = frame;
  // Its text names the receiver (setReceiverName).
  title_ = frame->titleLabel();
  field_ = new TextFieldExpand(w);
  ui::setIdentifier(field_, "enterIpNameEdit");
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  field_->setEchoMode(QLineEdit::Password);
  field_->setMinimumHeight(32);
  field_->setTextFieldExpandDelegate(this);
  formatter_ = new PinFormatter(field_);
  formatter_->setInputMaxLength(kMaxPasswordLength);
  formatter_->attachTo(field_);
  emptyTip_ = new QLabel(ui::LQ("InputEmptyTipContext"), w);
  emptyTip_->hide();
  ui::theme::styleLabel(emptyTip_, ui::theme::TextStyle::Caption, ui::theme::Role::Danger);
  frame->body()->addWidget(field_);
  frame->body()->addWidget(emptyTip_);
  cancel_ = frame->addButton(ui::LQ("CancelButton"), QDialogButtonBox::RejectRole);
  ui::setIdentifier(cancel_, "enterPin_cancelButton");
  confirm_ = frame->addButton(ui::LQ("ConfirmButton"), QDialogButtonBox::AcceptRole);
  ui::setIdentifier(confirm_, "enterPin_confirmButton");
  for (auto* b : {cancel_, confirm_}) b->setMinimumSize(110, 32);
  setDefaultButton(confirm_);
  // Escape presses Cancel instead of closing directly, so the notifications are posted and the
  // remembered text is cleared on this path too.
  setEscapeAction([this] { cancel_->click(); });
  QObject::connect(confirm_, &QPushButton::clicked,
                   [this] { enterPin_confirmButtonClickAction(); });
  QObject::connect(cancel_, &QPushButton::clicked, [this] { enterPin_cancelButtonClickAction(); });
  // textEdited reports the user's edits but not setText, so the corrections made in
  // controlTextDidChange do not call it again.
  QObject::connect(field_, &QLineEdit::textEdited, [this] { controlTextDidChange(); });
  closeObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      ui::kWindowWillCloseNotification, [this](const foundation::Notification&) {
        emptyTip_->hide();
        field_->clear();
      });
  field_->setFocus();
}

EnterPinWindowController::~EnterPinWindowController() = default;

void EnterPinWindowController::setReceiverName(const std::string& name) {
  static_cast<ui::DialogFrame*>(window())->setTitle(
      ui::LQ("EnterPin_TipTittle").replace("%@", ui::peerLine(name, ui::kPeerLineInSentence)));
}

void EnterPinWindowController::controlTextDidChange() {
  if (!emptyTip_->isHidden()) emptyTip_->hide();
  std::string text = field_->text().toStdString();
  if (krlink::KorviaGlobal::removeChinese(text)) {
    // One limit for the password: the formatter's 8 characters.
    QString cut = field_->text().left(kMaxPasswordLength);
    // A nine-character "123456789" becomes "12345678". Text within the limit is not set again,
    // because setText would move the cursor to the end.
    if (cut != field_->text()) field_->setText(cut);
    tmpEditVal_ = cut.toStdString();
  } else {
    // A rejected edit is undone by putting back the last accepted text, which is empty if nothing
    // was accepted yet.
    field_->setText(QString::fromStdString(tmpEditVal_));
  }
}

void EnterPinWindowController::enterPin_confirmButtonClickAction() { confirmCheckPinPack(); }

void EnterPinWindowController::enterPin_EnterKeyIsUpOperator(int keyCode) {
  if (keyCode == TextFieldExpand::kReturnKeyCode) confirmCheckPinPack();
}

void EnterPinWindowController::confirmCheckPinPack() {
  // The remembered text is what the field accepted; a field filled without an edit counts too.
  if (tmpEditVal_.empty() && !field_->text().isEmpty()) controlTextDidChange();
  if (tmpEditVal_.empty()) {
    emptyTip_->show();
    return;
  }
  // Both values are copied first because the members may change before the call: tmpEditVal_ is
  // cleared below, and closing may run other code. The callback comes last, so it finds the prompt
  // closed and emptied and can set it up again without this clean-up wiping the new state.
  std::string text = tmpEditVal_;
  auto cb = pincodeCB_;
  if (QWidget* focus = window()->focusWidget()) focus->clearFocus();
  close();
  field_->clear();
  tmpEditVal_.clear();
  if (cb) cb(text);
}

// Cancelling does not call the result callback; listeners learn of it through the two
// notifications, which are posted before the window closes.
void EnterPinWindowController::enterPin_cancelButtonClickAction() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.post("showDev_enterPinWindowIsClose");
  center.post("searchDev_enterPinWindowIsClose");
  tmpEditVal_.clear();
  emptyTip_->hide();
  close();
}

}  // namespace korvia
