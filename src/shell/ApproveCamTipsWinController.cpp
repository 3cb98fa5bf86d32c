#include "shell/ApproveCamTipsWinController.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>

#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "roomdev/BYOMManager.h"
#include "shell/TwoButtonTipWindow.h"

namespace korvia {

namespace {

std::unique_ptr<ApproveCamTipsWinController>& approveCamTipsWinControllerInstance() {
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
  if (!approveCamTipsWinControllerInstance())
    approveCamTipsWinControllerInstance() = std::make_unique<ApproveCamTipsWinController>();
  return *approveCamTipsWinControllerInstance();
}

void ApproveCamTipsWinController::resetShared() { approveCamTipsWinControllerInstance().reset(); }

ApproveCamTipsWinController::ApproveCamTipsWinController()
    : ui::WindowController("ApproveCamTipsWinController", QSize(460, 190)) {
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
  auto tip =
      tipwindow::buildTwoButtonTip(window(),
                                   QString::fromStdString(ui::Localization::format(
                                       key, {foundation::ProcessInfo::bundleName(), loadCommand_})),
                                   ui::LQ("CancelButton"), "approveCamTips_cancel",
                                   ui::LQ("ApproveCam_Button_Copy"), "approveCamTips_confirm");
  tipsLabel_ = tip.text;
  cancelBtn_ = tip.cancel;
  confirmBtn_ = tip.confirm;
  // The command in the text can be selected and copied by hand too.
  tipsLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);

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
