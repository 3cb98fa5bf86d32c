#include "shell/OtherTipWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {
std::unique_ptr<OtherTipWindowController>& otherTipWindowControllerInstance() {
  static std::unique_ptr<OtherTipWindowController> instance;
  return instance;
}
}  // namespace

OtherTipWindowController& OtherTipWindowController::sharedOtherTipWindow() {
  if (!otherTipWindowControllerInstance())
    otherTipWindowControllerInstance() = std::make_unique<OtherTipWindowController>();
  return *otherTipWindowControllerInstance();
}

void OtherTipWindowController::resetShared() { otherTipWindowControllerInstance().reset(); }

OtherTipWindowController::OtherTipWindowController()
    : ui::WindowController("OtherTipWindowController", QSize(340, 150)) {
  QWidget* w = window();
  tipwindow::whiteBackground(w);
  text_ = tipwindow::wrappingLabel(w, 14);
  button_ = new QPushButton(w);
  button_->setMinimumSize(110, 32);
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(24, 22, 24, 18);
  layout->addWidget(text_, 1);
  layout->addWidget(button_, 0, Qt::AlignHCenter);
  setDefaultButton(button_);
  QObject::connect(button_, &QPushButton::clicked, [this] { close(); });
}

}  // namespace korvia
