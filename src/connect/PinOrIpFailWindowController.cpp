/*
 * Keeps one shared failure dialog with a picture, a message and a single button. The dialog is
 * created on first request and lives in a holder that resetShared() empties, after which the next
 * request builds a new one. A click on the button runs reEnterButtonClickAction(), which closes
 * the window, calls the stored handler if the identifier asks for it, and then clears the
 * connect-by flags.
 */
#include "connect/PinOrIpFailWindowController.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "link/KorviaGlobal.h"
#include "platform/ui/Assets.h"
#include "platform/ui/DialogFrame.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowController.h"

namespace korvia {

namespace {
// Returns the holder by reference, so that callers can fill and empty it in place.
std::unique_ptr<PinOrIpFailWindowController>& pinOrIpFailWindowControllerInstance() {
  return ui::windowHolder<PinOrIpFailWindowController>();
}
}  // namespace

PinOrIpFailWindowController& PinOrIpFailWindowController::sharedInteractionTipWindow() {
  if (!pinOrIpFailWindowControllerInstance()) {
    pinOrIpFailWindowControllerInstance() = std::make_unique<PinOrIpFailWindowController>();
    ui::releaseWithApplication(&PinOrIpFailWindowController::resetShared);
  }
  return *pinOrIpFailWindowControllerInstance();
}

void PinOrIpFailWindowController::resetShared() { pinOrIpFailWindowControllerInstance().reset(); }

PinOrIpFailWindowController::PinOrIpFailWindowController()
    : ui::WindowController("PinOrIpFailWindowController", QSize(380, 220),
                           std::make_unique<ui::DialogFrame>(nullptr, QString())) {
  // The cast relies on the window being the DialogFrame passed to the base just above; change both
  // together.
  auto* frame = static_cast<ui::DialogFrame*>(window());
  QWidget* w = frame;
  image_ = new QLabel(w);
  image_->setAlignment(Qt::AlignCenter);
  image_->setPixmap(ui::Assets::imageNamed("small_error")
                        .scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // The message says what failed and how many attempts are left, under the warning picture.
  tips_ = new ui::BalancedLabel(ui::LQ("PinOripFail_tips"), w);
  tips_->setObjectName("pinOripFail_tips");
  tips_->setWordWrap(true);
  tips_->setAlignment(Qt::AlignCenter);
  ui::theme::styleLabel(tips_, ui::theme::TextStyle::Body);
  frame->body()->addWidget(image_);
  frame->body()->addWidget(tips_);
  reEnter_ = frame->addButton(ui::LQ("PinOripFail_ReEnterButton"), QDialogButtonBox::AcceptRole);
  reEnter_->setMinimumSize(120, 34);
  QObject::connect(reEnter_, &QPushButton::clicked, [this] { reEnterButtonClickAction(); });
  // The dialog's one default button: Return and Enter act on it.
  setDefaultButton(reEnter_);
}

// The identifier is kept on the button itself, so there is no second copy to hold in step.
void PinOrIpFailWindowController::setReEnterIdentifier(const std::string& identifier) {
  ui::setIdentifier(reEnter_, identifier);
}

std::string PinOrIpFailWindowController::reEnterIdentifier() const {
  return ui::identifier(reEnter_);
}

// The order matters: the window is closed before the handler runs, and the flags are cleared after
// it. The handler therefore still finds them as they were, and a value it set there would be
// overwritten.
void PinOrIpFailWindowController::reEnterButtonClickAction() {
  if (QWidget* focus = window()->focusWidget()) focus->clearFocus();
  close();
  // Calling an empty std::function throws, hence the second test.
  if (reEnterIdentifier() == "pinCheckFail" && reEnterHandler_) reEnterHandler_();
  krlink::KorviaGlobal::setIsConnectByIp(false);
  krlink::KorviaGlobal::setIsConnectByPin(false);
}

}  // namespace korvia
