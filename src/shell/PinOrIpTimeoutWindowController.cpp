/*
 * Provides a shared notice with a fixed message and a confirm button that closes it. Its text is
 * set once in the constructor, so callers have nothing to fill in before showing it.
 */
#include "shell/PinOrIpTimeoutWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/WindowController.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {
std::unique_ptr<PinOrIpTimeoutWindowController>& pinOrIpTimeoutWindowControllerInstance() {
  return ui::windowHolder<PinOrIpTimeoutWindowController>();
}
}  // namespace

// Builds the notice on the first call and hands back the same one until resetShared destroys it;
// the next call then builds a new one.
PinOrIpTimeoutWindowController& PinOrIpTimeoutWindowController::sharedInteractionTipWindow() {
  if (!pinOrIpTimeoutWindowControllerInstance()) {
    pinOrIpTimeoutWindowControllerInstance() = std::make_unique<PinOrIpTimeoutWindowController>();
    ui::releaseWithApplication(&PinOrIpTimeoutWindowController::resetShared);
  }
  return *pinOrIpTimeoutWindowControllerInstance();
}

void PinOrIpTimeoutWindowController::resetShared() {
  pinOrIpTimeoutWindowControllerInstance().reset();
}

PinOrIpTimeoutWindowController::PinOrIpTimeoutWindowController()
    : ui::WindowController("PinOrIpTimeoutWindowController", QSize(400, 190),
                           tipwindow::frame(QString(), ui::LQ("PinOrIpTimeout_MultiText"))) {
  ui::DialogFrame* frame = tipwindow::frameOf(*this);
  text_ = frame->messageLabel();
  button_ = frame->addButton(ui::LQ("ConfirmButton"), QDialogButtonBox::AcceptRole, true);
  ui::setIdentifier(button_, "pinOrIpTimeout_button");
  // Being the default button, it also answers the Enter key, which closes the notice through the
  // same click.
  setDefaultButton(button_);
  QObject::connect(button_, &QPushButton::clicked, [this] { close(); });
}

}  // namespace korvia
