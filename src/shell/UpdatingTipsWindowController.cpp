/*
 * Keeps a single small window with a message and a progress bar, made on first use and dropped by
 * resetShared. The bar starts idle, and startSpinner sets it running.
 */
#include "shell/UpdatingTipsWindowController.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <memory>

#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/WindowController.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {
// Returns the holder by reference, so creating, reading and resetting all act on the same pointer.
std::unique_ptr<UpdatingTipsWindowController>& updatingTipsWindowControllerInstance() {
  return ui::windowHolder<UpdatingTipsWindowController>();
}
}  // namespace

UpdatingTipsWindowController& UpdatingTipsWindowController::sharedUpdatingTipsWindow() {
  // After a reset the next call makes a fresh window, so references obtained before the reset must
  // not be used any more.
  if (!updatingTipsWindowControllerInstance()) {
    updatingTipsWindowControllerInstance() = std::make_unique<UpdatingTipsWindowController>();
    ui::releaseWithApplication(&UpdatingTipsWindowController::resetShared);
  }
  return *updatingTipsWindowControllerInstance();
}

void UpdatingTipsWindowController::resetShared() { updatingTipsWindowControllerInstance().reset(); }

UpdatingTipsWindowController::UpdatingTipsWindowController()
    : ui::WindowController("UpdatingTipsWindowController", QSize(320, 130),
                           tipwindow::frame(QString(), ui::LQ("Update_UpdatingTips"))) {
  ui::DialogFrame* frame = tipwindow::frameOf(*this);
  label_ = frame->messageLabel();
  spinner_ = new QProgressBar(frame);
  spinner_->setTextVisible(false);
  spinner_->setFixedHeight(6);
  // A range of 0 to 1 is an ordinary, still bar; Qt shows the busy animation only when both ends
  // are 0.
  spinner_->setRange(0, 1);
  // The stretch takes up the spare height and keeps the bar at the bottom of the body.
  frame->body()->addStretch();
  frame->body()->addWidget(spinner_);
}

void UpdatingTipsWindowController::startSpinner() { spinner_->setRange(0, 0); }

}  // namespace korvia
