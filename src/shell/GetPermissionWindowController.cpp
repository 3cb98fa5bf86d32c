#include "shell/GetPermissionWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/WindowController.h"
#include "shell/PermissionUtils.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {
std::unique_ptr<GetPermissionWindowController>& getPermissionWindowControllerInstance() {
  static std::unique_ptr<GetPermissionWindowController> instance;
  return instance;
}
}  // namespace

GetPermissionWindowController& GetPermissionWindowController::sharedGetPermissionWindow() {
  if (!getPermissionWindowControllerInstance()) {
    getPermissionWindowControllerInstance() = std::make_unique<GetPermissionWindowController>();
    ui::releaseWithApplication(&GetPermissionWindowController::resetShared);
  }
  return *getPermissionWindowControllerInstance();
}

void GetPermissionWindowController::resetShared() {
  getPermissionWindowControllerInstance().reset();
}

GetPermissionWindowController::GetPermissionWindowController()
    : ui::WindowController("GetPermissionWindowController", QSize(440, 260), tipwindow::frame()) {
  ui::DialogFrame* frame = tipwindow::frameOf(*this);
  frame->setIcon(ui::Assets::imageNamed("BriskodColor Icon"), 56);
  image_ = frame->iconLabel();
  title_ = frame->titleLabel();
  text_ = frame->messageLabel();
  // The title and the text come with fill().
  title_->show();
  text_->show();
  close_ = frame->addButton(ui::LQ("NotNowButton"), QDialogButtonBox::RejectRole);
  ui::setIdentifier(close_, "getPermission_closeButton");
  open_ = frame->addButton(ui::LQ("GetPermission_OpenButtonTitle"), QDialogButtonBox::AcceptRole);
  setDefaultButton(open_);
  setEscapeAction([this] { close_->click(); });
  QObject::connect(open_, &QPushButton::clicked, [this] { getPermission_openButtonClickAction(); });
  QObject::connect(close_, &QPushButton::clicked,
                   [this] { getPermission_denyButtonClickAction(); });
}

void GetPermissionWindowController::fill(const std::string& titleKey,
                                         const std::string& openIdentifier) {
  title_->setText(ui::LQ(titleKey).replace("%@", "Korvia"));
  text_->setText(ui::LQ("GetPermission_Text"));
  ui::setIdentifier(open_, openIdentifier);
}

void GetPermissionWindowController::getPermission_openButtonClickAction() {
  std::string id = ui::identifier(open_);
  if (id == "getPermission_remoteControl") {
    PermissionUtils::openSettingsAddress(PermissionUtils::kAccessibilityAddress);
  } else if (id == "getPermission_captureScreen") {
    PermissionUtils::openSettingsAddress(PermissionUtils::kScreenCaptureAddress);
  }
  close();
}

void GetPermissionWindowController::getPermission_denyButtonClickAction() { close(); }

}  // namespace korvia
