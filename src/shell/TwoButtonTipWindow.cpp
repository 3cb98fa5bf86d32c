/*
 * Fills a dialog frame with a message and two buttons, and hands back pointers to them so that the
 * owning controller can connect the clicks and change the text later.
 */
#include "shell/TwoButtonTipWindow.h"

#include <QLabel>
#include <QPushButton>

#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/DialogFrame.h"
#include "platform/ui/Identifiers.h"

namespace korvia::tipwindow {

TwoButtonTip buildTwoButtonTip(ui::DialogFrame* frame, const QString& text,
                               const QString& cancelTitle, const std::string& cancelIdentifier,
                               const QString& confirmTitle, const std::string& confirmIdentifier) {
  frame->setWindowTitle(QString::fromStdString(foundation::ProcessInfo::bundleName()));
  frame->setMessage(text);
  // The text may be set later (a result shown after the window was made): keep its place.
  frame->messageLabel()->show();

  TwoButtonTip tip;
  tip.text = frame->messageLabel();
  // The roles, not the order of these calls, let the button box place the buttons in the
  // platform's usual order.
  tip.cancel = frame->addButton(cancelTitle, QDialogButtonBox::RejectRole);
  ui::setIdentifier(tip.cancel, cancelIdentifier);
  // Only this button passes true, which makes it the default.
  tip.confirm = frame->addButton(confirmTitle, QDialogButtonBox::AcceptRole, true);
  ui::setIdentifier(tip.confirm, confirmIdentifier);
  return tip;
}

}  // namespace korvia::tipwindow
