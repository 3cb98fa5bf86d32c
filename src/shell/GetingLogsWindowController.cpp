/*
 * Builds one shared tip window with a spinner beside a label, made on first request and then
 * reused. closeShared() leaves the object in place for the next showing, while resetShared(), also
 * registered to run with the application's release, destroys it.
 */
#include "shell/GetingLogsWindowController.h"

#include <QHBoxLayout>
#include <QLabel>

#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/WindowController.h"
#include "shell/BusyIndicator.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {
std::unique_ptr<GetingLogsWindowController>& getingLogsWindowControllerInstance() {
  return ui::windowHolder<GetingLogsWindowController>();
}
}  // namespace

GetingLogsWindowController& GetingLogsWindowController::sharedGetingLogsWindow() {
  if (!getingLogsWindowControllerInstance()) {
    getingLogsWindowControllerInstance() = std::make_unique<GetingLogsWindowController>();
    ui::releaseWithApplication(&GetingLogsWindowController::resetShared);
  }
  return *getingLogsWindowControllerInstance();
}

void GetingLogsWindowController::resetShared() { getingLogsWindowControllerInstance().reset(); }

void GetingLogsWindowController::closeShared() {
  // Looks at the holder directly, because going through sharedGetingLogsWindow() would build a
  // window just to close it.
  if (getingLogsWindowControllerInstance()) getingLogsWindowControllerInstance()->close();
}

GetingLogsWindowController::GetingLogsWindowController()
    : ui::WindowController("GetingLogsWindowController", QSize(300, 96), tipwindow::frame()) {
  ui::DialogFrame* frame = tipwindow::frameOf(*this);
  // The indicator hides itself when built and is not started here, so the spinner appears only
  // once startAnimation() is called on it.
  indicator_ = new BusyIndicator(frame);
  indicator_->setFixedSize(28, 28);
  label_ = new QLabel(ui::LQ("KorviaMenuItem_GetingLogs"), frame);
  ui::theme::styleLabel(label_, ui::theme::TextStyle::Heading);
  auto* row = new QHBoxLayout();
  row->setSpacing(ui::theme::kSpaceM);
  row->addStretch();
  row->addWidget(indicator_);
  row->addWidget(label_);
  row->addStretch();
  // Stretches above and below the row, like those at its two ends, keep it centred.
  frame->body()->addStretch();
  frame->body()->addLayout(row);
  frame->body()->addStretch();
}

GetingLogsWindowController::~GetingLogsWindowController() = default;

}  // namespace korvia
