#include "shell/UpdatingTipsWindowController.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <memory>

#include "platform/ui/Assets.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {
std::unique_ptr<UpdatingTipsWindowController>& updatingTipsWindowControllerInstance() {
  static std::unique_ptr<UpdatingTipsWindowController> instance;
  return instance;
}
}  // namespace

UpdatingTipsWindowController& UpdatingTipsWindowController::sharedUpdatingTipsWindow() {
  if (!updatingTipsWindowControllerInstance())
    updatingTipsWindowControllerInstance() = std::make_unique<UpdatingTipsWindowController>();
  return *updatingTipsWindowControllerInstance();
}

void UpdatingTipsWindowController::resetShared() { updatingTipsWindowControllerInstance().reset(); }

UpdatingTipsWindowController::UpdatingTipsWindowController()
    : ui::WindowController("UpdatingTipsWindowController", QSize(320, 130)) {
  QWidget* w = window();
  tipwindow::whiteBackground(w);
  label_ = tipwindow::wrappingLabel(w, 14);
  label_->setText(ui::LQ("Update_UpdatingTips"));
  spinner_ = new QProgressBar(w);
  spinner_->setTextVisible(false);
  spinner_->setFixedHeight(6);
  spinner_->setRange(0, 1);
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(28, 24, 28, 24);
  layout->addWidget(label_, 1);
  layout->addWidget(spinner_);
}

void UpdatingTipsWindowController::startSpinner() { spinner_->setRange(0, 0); }

}  // namespace korvia
