/*
 * Provides a shared tip window with one message and one button that closes it. The constructor
 * leaves both texts empty, so whoever shows the tip fills them in through the accessors first.
 */
#include "shell/OtherTipWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "platform/ui/Identifiers.h"
#include "platform/ui/WindowController.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {
std::unique_ptr<OtherTipWindowController>& otherTipWindowControllerInstance() {
  return ui::windowHolder<OtherTipWindowController>();
}
}  // namespace

// Builds the tip on first use and again after a reset. Pointers to its label or button do not
// survive resetShared.
OtherTipWindowController& OtherTipWindowController::sharedOtherTipWindow() {
  if (!otherTipWindowControllerInstance()) {
    otherTipWindowControllerInstance() = std::make_unique<OtherTipWindowController>();
    ui::releaseWithApplication(&OtherTipWindowController::resetShared);
  }
  return *otherTipWindowControllerInstance();
}

void OtherTipWindowController::resetShared() { otherTipWindowControllerInstance().reset(); }

OtherTipWindowController::OtherTipWindowController()
    : ui::WindowController("OtherTipWindowController", QSize(340, 150), tipwindow::frame()) {
  ui::DialogFrame* frame = tipwindow::frameOf(*this);
  text_ = frame->messageLabel();
  // The frame was made without a message, so the label is made visible explicitly.
  text_->show();  // its text comes with each showing
  button_ = frame->addButton(QString(), QDialogButtonBox::AcceptRole, true);
  setDefaultButton(button_);
  QObject::connect(button_, &QPushButton::clicked, [this] { close(); });
}

}  // namespace korvia
