#include "connect/PinOrIpFailWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "link/KorviaGlobal.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {
std::unique_ptr<PinOrIpFailWindowController>& pinOrIpFailWindowControllerInstance() {
  static std::unique_ptr<PinOrIpFailWindowController> instance;
  return instance;
}
}  // namespace

PinOrIpFailWindowController& PinOrIpFailWindowController::sharedInteractionTipWindow() {
  if (!pinOrIpFailWindowControllerInstance())
    pinOrIpFailWindowControllerInstance() = std::make_unique<PinOrIpFailWindowController>();
  return *pinOrIpFailWindowControllerInstance();
}

void PinOrIpFailWindowController::resetShared() { pinOrIpFailWindowControllerInstance().reset(); }

PinOrIpFailWindowController::PinOrIpFailWindowController()
    : ui::WindowController("PinOrIpFailWindowController", QSize(380, 220)) {
  QWidget* w = window();
  tipwindow::whiteBackground(w);
  image_ = new QLabel(w);
  image_->setAlignment(Qt::AlignCenter);
  image_->setPixmap(ui::Assets::imageNamed("small_error")
                        .scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  tips_ = tipwindow::wrappingLabel(w, 15);
  tips_->setText(ui::LQ("PinOripFail_tips"));
  reEnter_ = new QPushButton(ui::LQ("PinOripFail_ReEnterButton"), w);
  reEnter_->setMinimumSize(120, 34);
  QObject::connect(reEnter_, &QPushButton::clicked, [this] { reEnterButtonClickAction(); });
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(24, 24, 24, 18);
  layout->addWidget(image_);
  layout->addWidget(tips_, 1);
  layout->addWidget(reEnter_, 0, Qt::AlignHCenter);
  // The window's default button; Return acts on it when the key is released.
  setDefaultButton(reEnter_, false);
  tipwindow::ReturnKeyUp::install(w, [this] { reEnterButtonClickAction(); });
}

void PinOrIpFailWindowController::setReEnterIdentifier(const std::string& identifier) {
  ui::setIdentifier(reEnter_, identifier);
}

std::string PinOrIpFailWindowController::reEnterIdentifier() const {
  return ui::identifier(reEnter_);
}

void PinOrIpFailWindowController::reEnterButtonClickAction() {
  if (QWidget* focus = window()->focusWidget()) focus->clearFocus();
  close();
  if (reEnterIdentifier() == "pinCheckFail" && reEnterHandler_) reEnterHandler_();
  krlink::KorviaGlobal::setIsConnectByIp(false);
  krlink::KorviaGlobal::setIsConnectByPin(false);
}

}  // namespace korvia
