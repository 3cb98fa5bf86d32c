#include "shell/GetPermissionWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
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
  if (!getPermissionWindowControllerInstance())
    getPermissionWindowControllerInstance() = std::make_unique<GetPermissionWindowController>();
  return *getPermissionWindowControllerInstance();
}

void GetPermissionWindowController::resetShared() {
  getPermissionWindowControllerInstance().reset();
}

GetPermissionWindowController::GetPermissionWindowController()
    : ui::WindowController("GetPermissionWindowController", QSize(440, 260)) {
  QWidget* w = window();
  tipwindow::whiteBackground(w);
  image_ = new QLabel(w);
  image_->setPixmap(ui::Assets::imageNamed("BriskodColor Icon")
                        .scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  image_->setAlignment(Qt::AlignCenter);
  title_ = tipwindow::wrappingLabel(w, 16, true);
  text_ = tipwindow::wrappingLabel(w, 13);
  open_ = new QPushButton(ui::LQ("GetPermission_OpenButtonTitle"), w);
  close_ = new QPushButton(ui::LQ("NotNowButton"), w);
  ui::setIdentifier(close_, "getPermission_closeButton");
  for (auto* b : {open_, close_}) b->setMinimumSize(120, 34);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close_);
  buttons->addSpacing(16);
  buttons->addWidget(open_);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(28, 22, 28, 22);
  layout->addWidget(image_);
  layout->addWidget(title_);
  layout->addWidget(text_, 1);
  layout->addLayout(buttons);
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
