/*
 * Shows release notes and turns the user's answer into notifications or a stored snooze time.
 * showWindow records who opened the dialog, and both button handlers read that origin later to
 * decide what to post or store. The snooze written by closeDialog is the value
 * automaticDialogAllowed expects as lastCancel, so both must use the same clock in seconds.
 */
#include "shell/UpdateDetailDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

// Exactly 259200 seconds after a cancel the dialog is allowed again, and a lastCancel of 0 lies so
// far back that it is allowed too. If the clock was set back, since is negative and the dialog
// stays away.
bool UpdateDetailDialog::automaticDialogAllowed(double now, double lastCancel, double* elapsed) {
  double since = now - lastCancel;
  if (elapsed) *elapsed = since;
  return !(since < kSnoozeSeconds);
}

UpdateDetailDialog::UpdateDetailDialog()
    : ui::WindowController("UpdateDetailDialog", QSize(480, 340),
                           tipwindow::frame(ui::LQ("Update_Available"))) {
  ui::DialogFrame* frame = tipwindow::frameOf(*this);
  frame->setIcon(ui::Assets::imageNamed("BriskodColor Icon"), 48);
  icon_ = frame->iconLabel();
  updateTitle_ = frame->titleLabel();
  updateDTitle_ = new QLabel(ui::LQ("Update_Detail"), frame);
  ui::theme::styleLabel(updateDTitle_, ui::theme::TextStyle::BodyStrong);
  updateDetails_ = new QTextBrowser(frame);
  // Without this a clicked link would make the browser load it in place of the notes.
  updateDetails_->setOpenLinks(false);
  updateDetails_->setFrameShape(QFrame::StyledPanel);
  updateDetails_->setFont(ui::theme::font(ui::theme::TextStyle::Body));
  frame->body()->addWidget(updateDTitle_);
  frame->body()->addWidget(updateDetails_, 1);
  cancelBtn_ = frame->addButton(ui::LQ("Update_Cancel"), QDialogButtonBox::RejectRole);
  ui::setIdentifier(cancelBtn_, "update_cancel");
  updateBtn_ = frame->addButton(ui::LQ("Update_Now"), QDialogButtonBox::AcceptRole);
  ui::setIdentifier(updateBtn_, "update_now");

  setDefaultButton(updateBtn_);
  // Escape goes through the Cancel button, so it closes and snoozes exactly as a click does.
  setEscapeAction([this] { cancelBtn_->click(); });
  QObject::connect(updateBtn_, &QPushButton::clicked, [this] { updateNow(); });
  QObject::connect(cancelBtn_, &QPushButton::clicked, [this] { closeDialog(); });
}

UpdateDetailDialog::~UpdateDetailDialog() = default;

void UpdateDetailDialog::showWindow(int origin) {
  fromType_ = origin;
  setLevel(ui::WindowLevel::Floating);
  ui::WindowController::showWindow();
}

void UpdateDetailDialog::setUpdateDetails(const QString& text) {
  // Release notes come from the network: shown as plain text, never as markup.
  updateDetails_->setPlainText(text);
}

void UpdateDetailDialog::updateNow() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  // The origin selects which of two names is posted. Any other origin starts no update, yet the
  // window still closes and mirroring is still told to stop.
  if (fromType_ == 0) center.post("app_KorviaStartUpdate");
  if (fromType_ == 1) center.post("KorviaStartUpdate");
  close();
  center.post("stopMirrorToHost");
}

void UpdateDetailDialog::closeDialog() {
  close();
  // Only cancelling the automatic dialog snoozes it; closing the one opened from the About window
  // leaves the stored time alone.
  if (fromType_ == 0) {
    foundation::UserDefaults::standard().setDouble(kSnoozeKey, foundation::wallSeconds());
  }
}

}  // namespace korvia
