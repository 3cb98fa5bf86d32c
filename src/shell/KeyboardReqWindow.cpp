/*
 * Builds the dialog that stands before the keyboard settings and wires its two buttons. Confirming
 * stores the box, opens the settings and closes; cancelling closes and leaves the stored value as
 * it was.
 */
#include "shell/KeyboardReqWindow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "shell/PermissionUtils.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

KeyboardReqWindow::KeyboardReqWindow()
    : ui::WindowController("KeyboardReqWindow", QSize(420, 200),
                           tipwindow::frame(QString(), ui::LQ("KdbTipContent"))) {
  ui::DialogFrame* frame = tipwindow::frameOf(*this);
  content_ = frame->messageLabel();
  never_ = new QCheckBox(ui::LQ("KdbTipNeverShow"), frame);
  ui::setIdentifier(never_, "cbShow");
  frame->body()->addStretch();
  frame->body()->addWidget(never_);
  close_ = frame->addButton(ui::LQ("CancelButton"), QDialogButtonBox::RejectRole);
  ui::setIdentifier(close_, "btnClose");
  open_ = frame->addButton(ui::LQ("ConfirmButton"), QDialogButtonBox::AcceptRole);
  ui::setIdentifier(open_, "btnOpen");
  open_->setFocus();
  setDefaultButton(open_);
  // Escape clicks the cancel button instead of closing directly, so both ways out run the same
  // handler.
  setEscapeAction([this] { close_->click(); });
  QObject::connect(open_, &QPushButton::clicked, [this] { openSys(); });
  QObject::connect(close_, &QPushButton::clicked, [this] { closeWin(); });
}

void KeyboardReqWindow::openSys() {
  int state = never_->isChecked() ? 1 : 0;
  std::printf("cbshow state=%d\n", state);
  // Written on each confirmation, checked or not: an empty box stores 0 and so overwrites an
  // earlier 1.
  foundation::UserDefaults::standard().setInteger(kShowKbodTipKey, state);
  PermissionUtils::openKeyBoardSetting();
  close();
}

void KeyboardReqWindow::closeWin() { close(); }

}  // namespace korvia
