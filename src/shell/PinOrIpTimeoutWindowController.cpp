#include "shell/PinOrIpTimeoutWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {
std::unique_ptr<PinOrIpTimeoutWindowController>& pinOrIpTimeoutWindowControllerInstance() {
  static std::unique_ptr<PinOrIpTimeoutWindowController> instance;
  return instance;
}
}  // namespace

PinOrIpTimeoutWindowController& PinOrIpTimeoutWindowController::sharedInteractionTipWindow() {
  if (!pinOrIpTimeoutWindowControllerInstance())
    pinOrIpTimeoutWindowControllerInstance() = std::make_unique<PinOrIpTimeoutWindowController>();
  return *pinOrIpTimeoutWindowControllerInstance();
}

void PinOrIpTimeoutWindowController::resetShared() {
  pinOrIpTimeoutWindowControllerInstance().reset();
}

PinOrIpTimeoutWindowController::PinOrIpTimeoutWindowController()
    : ui::WindowController("PinOrIpTimeoutWindowController", QSize(400, 190)) {
  QWidget* w = window();
  tipwindow::whiteBackground(w);
  text_ = tipwindow::wrappingLabel(w, 15);
  text_->setText(ui::LQ("PinOrIpTimeout_MultiText"));
  button_ = new QPushButton(ui::LQ("ConfirmButton"), w);
  ui::setIdentifier(button_, "pinOrIpTimeout_button");
  button_->setMinimumSize(120, 34);
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(28, 28, 28, 22);
  layout->addWidget(text_, 1);
  layout->addWidget(button_, 0, Qt::AlignHCenter);
  setDefaultButton(button_);
  QObject::connect(button_, &QPushButton::clicked, [this] { close(); });
}

}  // namespace korvia
