#include "shell/ApproveCamTipsWinController.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "roomdev/BYOMManager.h"

namespace korvia {

namespace {

std::unique_ptr<ApproveCamTipsWinController>& shared() {
  static std::unique_ptr<ApproveCamTipsWinController> instance;
  return instance;
}

std::string cameraName() {
  auto value =
      foundation::UserDefaults::standard().objectForKey(roomdev::BYOMManager::kCameraNameKey);
  if (value && value->is_string() && !value->get<std::string>().empty()) {
    return value->get<std::string>();
  }
  return roomdev::BYOMManager::kDefaultCameraName;
}

}  // namespace

ApproveCamTipsWinController& ApproveCamTipsWinController::sharedApproveCamTipWindow() {
  if (!shared()) shared() = std::make_unique<ApproveCamTipsWinController>();
  return *shared();
}

void ApproveCamTipsWinController::resetShared() { shared().reset(); }

ApproveCamTipsWinController::ApproveCamTipsWinController()
    : ui::WindowController("ApproveCamTipsWinController", QSize(460, 190)) {
  QWidget* w = window();
  w->setWindowTitle(QString::fromStdString(foundation::ProcessInfo::bundleName()));
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, QColor(40, 40, 40));
  w->setPalette(pal);

  // The name is quoted for the shell the user pastes it into; a quote inside it is escaped.
  std::string name = cameraName();
  std::string quoted;
  for (char c : name) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  loadCommand_ = "sudo modprobe v4l2loopback card_label='" + quoted + "' exclusive_caps=1";
  // Systems from 15 on get the newer text, as the version check reads them.
  const bool newer = foundation::ProcessInfo::osVersion().major >= 15;
  const std::string key =
      newer ? "GetPermission_Title_ApproveCam_New" : "GetPermission_Title_ApproveCam_Old";
  tipsLabel_ = new QLabel(QString::fromStdString(ui::Localization::format(
                              key, {foundation::ProcessInfo::bundleName(), loadCommand_})),
                          w);
  tipsLabel_->setWordWrap(true);
  tipsLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont f = tipsLabel_->font();
  f.setPixelSize(14);
  tipsLabel_->setFont(f);
  cancelBtn_ = new QPushButton(ui::LQ("CancelButton"), w);
  ui::setIdentifier(cancelBtn_, "approveCamTips_cancel");
  confirmBtn_ = new QPushButton(ui::LQ("ApproveCam_Button_Copy"), w);
  ui::setIdentifier(confirmBtn_, "approveCamTips_confirm");
  confirmBtn_->setDefault(true);

  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(24, 22, 24, 18);
  column->addWidget(tipsLabel_, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(cancelBtn_);
  buttons->addWidget(confirmBtn_);
  column->addLayout(buttons);

  QObject::connect(cancelBtn_, &QPushButton::clicked, [this] { cancelBtnClickAction(); });
  QObject::connect(confirmBtn_, &QPushButton::clicked, [this] { confirmBtnClickAction(); });
}

ApproveCamTipsWinController::~ApproveCamTipsWinController() = default;

void ApproveCamTipsWinController::cancelBtnClickAction() { close(); }

void ApproveCamTipsWinController::confirmBtnClickAction() {
  if (QClipboard* clipboard = QApplication::clipboard()) {
    clipboard->setText(QString::fromStdString(loadCommand_));
  }
  close();
}

}  // namespace korvia
