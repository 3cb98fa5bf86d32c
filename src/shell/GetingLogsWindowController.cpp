#include "shell/GetingLogsWindowController.h"

#include <QHBoxLayout>
#include <QLabel>

#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/Assets.h"
#include "shell/BusyIndicator.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {
std::unique_ptr<GetingLogsWindowController>& getingLogsWindowControllerInstance() {
  static std::unique_ptr<GetingLogsWindowController> instance;
  return instance;
}
}  // namespace

GetingLogsWindowController& GetingLogsWindowController::sharedGetingLogsWindow() {
  if (!getingLogsWindowControllerInstance())
    getingLogsWindowControllerInstance() = std::make_unique<GetingLogsWindowController>();
  return *getingLogsWindowControllerInstance();
}

void GetingLogsWindowController::resetShared() { getingLogsWindowControllerInstance().reset(); }

void GetingLogsWindowController::closeShared() {
  if (getingLogsWindowControllerInstance()) getingLogsWindowControllerInstance()->close();
}

GetingLogsWindowController::GetingLogsWindowController()
    : ui::WindowController("GetingLogsWindowController", QSize(300, 96)) {
  QWidget* w = window();
  w->setWindowTitle(QString::fromStdString(foundation::ProcessInfo::bundleName()));
  tipwindow::whiteBackground(w, QColor(40, 40, 40));

  indicator_ = new BusyIndicator(w);
  indicator_->setFixedSize(28, 28);
  label_ = new QLabel(ui::LQ("KorviaMenuItem_GetingLogs"), w);
  QFont f = label_->font();
  f.setPixelSize(15);
  label_->setFont(f);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(28, 20, 28, 20);
  row->setSpacing(14);
  row->addStretch();
  row->addWidget(indicator_);
  row->addWidget(label_);
  row->addStretch();
}

GetingLogsWindowController::~GetingLogsWindowController() = default;

}  // namespace korvia
