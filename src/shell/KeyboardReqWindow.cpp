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
    : ui::WindowController("KeyboardReqWindow", QSize(420, 200)) {
  QWidget* w = window();
  tipwindow::whiteBackground(w);
  content_ = tipwindow::wrappingLabel(w, 14);
  content_->setText(ui::LQ("KdbTipContent"));
  never_ = new QCheckBox(ui::LQ("KdbTipNeverShow"), w);
  ui::setIdentifier(never_, "cbShow");
  open_ = new QPushButton(ui::LQ("ConfirmButton"), w);
  ui::setIdentifier(open_, "btnOpen");
  close_ = new QPushButton(ui::LQ("CancelButton"), w);
  ui::setIdentifier(close_, "btnClose");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(never_);
  buttons->addStretch();
  buttons->addWidget(close_);
  buttons->addWidget(open_);
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(24, 24, 24, 18);
  layout->addWidget(content_, 1);
  layout->addLayout(buttons);
  open_->setDefault(true);
  open_->setFocus();
  setDefaultButton(open_);
  setEscapeAction([this] { close_->click(); });
  QObject::connect(open_, &QPushButton::clicked, [this] { openSys(); });
  QObject::connect(close_, &QPushButton::clicked, [this] { closeWin(); });
}

void KeyboardReqWindow::openSys() {
  int state = never_->isChecked() ? 1 : 0;
  std::printf("cbshow state=%d\n", state);
  foundation::UserDefaults::standard().setInteger(kShowKbodTipKey, state);
  PermissionUtils::openKeyBoardSetting();
  close();
}

void KeyboardReqWindow::closeWin() { close(); }

}  // namespace korvia
