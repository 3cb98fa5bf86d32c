/*
 * Runs a shared confirm-or-cancel dialog whose meaning depends on the identifier stored on its
 * confirm button. Both buttons lead to answer, which for an invitation first sends 1 or 0 to the
 * receiver, then posts a notification, and finally closes the window. For another identifier it
 * goes straight to closing. The instance is created on first use and can be dropped and rebuilt,
 * while the reply sink lives apart from it and survives that.
 */
#include "session/MasterControlRequestWindowController.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "link/channel/ConnectManage.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Assets.h"
#include "platform/ui/DialogFrame.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/WindowController.h"

namespace session {

namespace {
std::unique_ptr<MasterControlRequestWindowController>&
masterControlRequestWindowControllerInstance() {
  return ui::windowHolder<MasterControlRequestWindowController>();
}
MasterControlRequestWindowController::ReplySink& replySink() {
  // Built at the first call and kept for the rest of the process, so a sink may be set before any
  // dialog exists. Setting an empty one brings back the default AcceptedCast route in answer.
  static MasterControlRequestWindowController::ReplySink sink;
  return sink;
}
}  // namespace

MasterControlRequestWindowController&
MasterControlRequestWindowController::sharedInteractionTipWindow() {
  if (!masterControlRequestWindowControllerInstance()) {
    masterControlRequestWindowControllerInstance() =
        std::make_unique<MasterControlRequestWindowController>();
    ui::releaseWithApplication(&MasterControlRequestWindowController::resetShared);
  }
  return *masterControlRequestWindowControllerInstance();
}

void MasterControlRequestWindowController::resetShared() {
  masterControlRequestWindowControllerInstance().reset();
}

void MasterControlRequestWindowController::setReplySink(ReplySink sink) {
  replySink() = std::move(sink);
}

MasterControlRequestWindowController::MasterControlRequestWindowController()
    : ui::WindowController("MasterControlRequestWindowController", QSize(420, 140),
                           std::make_unique<ui::DialogFrame>(nullptr, QString())) {
  // The one dialog frame: the request, Cancel, and Confirm as the default button.
  auto* frame = static_cast<ui::DialogFrame*>(window());
  // The frame must not close by itself on a click, because answer still has to report the choice
  // and does the closing as its last step.
  frame->setClosesOnButtons(false);
  text_ = frame->messageLabel();
  cancel_ = frame->addButton(ui::LQ("CancelButton"), QDialogButtonBox::RejectRole);
  confirm_ = frame->addButton(ui::LQ("ConfirmButton"), QDialogButtonBox::AcceptRole, true);
  resetTitles();
  setDefaultButton(confirm_);
  // Escape goes through a real click on Cancel, so on an invitation it sends 0 and posts
  // "cancelInviteCast" just as the button does.
  setEscapeAction([this] { cancel_->click(); });
  QObject::connect(confirm_, &QPushButton::clicked,
                   [this] { masterConReq_confirmButtonClickAction(); });
  QObject::connect(cancel_, &QPushButton::clicked,
                   [this] { masterConReq_cancelButtonClickAction(); });
}

MasterControlRequestWindowController::~MasterControlRequestWindowController() = default;

void MasterControlRequestWindowController::setMessage(const std::string& text) {
  static_cast<ui::DialogFrame*>(window())->setMessage(QString::fromStdString(text));
}

void MasterControlRequestWindowController::setConfirmIdentifier(const std::string& identifier) {
  ui::setIdentifier(confirm_, identifier);
  // Only the invitation changes the titles. Another identifier leaves the present ones standing,
  // so after an invitation resetTitles is what brings the ordinary pair back.
  if (identifier == kInviteIdentifier) {
    confirm_->setText(ui::LQ("ConfirmButton_Invitate"));
    cancel_->setText(ui::LQ("CancelButton_Invitate"));
  }
}

std::string MasterControlRequestWindowController::confirmIdentifier() const {
  return ui::identifier(confirm_);
}

bool MasterControlRequestWindowController::isShowingInvitation() const {
  // The identifier stays on the button after an answer, so it can't tell by itself whether an
  // invitation is still open; the visibility test is needed too.
  return isVisible() && confirmIdentifier() == kInviteIdentifier;
}

void MasterControlRequestWindowController::resetTitles() {
  confirm_->setText(ui::LQ("ConfirmButton"));
  cancel_->setText(ui::LQ("CancelButton"));
}

bool MasterControlRequestWindowController::isVisible() const { return window()->isVisible(); }

void MasterControlRequestWindowController::answer(int32_t value, const char* notification) {
  if (confirmIdentifier() == kInviteIdentifier) {
    // The receiver hears the answer before the screen acts on it.
    if (replySink()) {
      replySink()(value);
    } else {
      krlink::ConnectManage::sharedConnectManage().AcceptedCast(value);
    }
    foundation::NotificationCenter::defaultCenter().post(notification);
  }
  close();
}

void MasterControlRequestWindowController::masterConReq_confirmButtonClickAction() {
  answer(1, "confirmInviteCast");
}

void MasterControlRequestWindowController::masterConReq_cancelButtonClickAction() {
  answer(0, "cancelInviteCast");
}

}  // namespace session
