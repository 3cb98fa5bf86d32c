#include "connect/ConnectTipWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/Identifiers.h"
#include "shell/BusyIndicator.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {
std::unique_ptr<ConnectTipWindowController>& connectTipWindowControllerInstance() {
  static std::unique_ptr<ConnectTipWindowController> instance;
  return instance;
}
}  // namespace

ConnectTipWindowController& ConnectTipWindowController::sharedConnectTipWindow() {
  if (!connectTipWindowControllerInstance())
    connectTipWindowControllerInstance() = std::make_unique<ConnectTipWindowController>();
  return *connectTipWindowControllerInstance();
}

void ConnectTipWindowController::resetShared() { connectTipWindowControllerInstance().reset(); }

ConnectTipWindowController::ConnectTipWindowController()
    : ui::WindowController("ConnectTipWindowController", QSize(340, 170)) {
  QWidget* w = window();
  tipwindow::whiteBackground(w);
  label_ = tipwindow::wrappingLabel(w, 15);
  spinner_ = new BusyIndicator(w);
  ui::setIdentifier(spinner_, "connectTipBusyIndicator");
  cancel_ = new QPushButton(w);
  cancel_->setMinimumSize(110, 32);
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(28, 24, 28, 20);
  layout->addWidget(label_, 1);
  layout->addWidget(spinner_, 0, Qt::AlignHCenter);
  layout->addSpacing(12);
  layout->addWidget(cancel_, 0, Qt::AlignHCenter);
  setDefaultButton(cancel_);
  setEscapeAction([this] { cancel_->click(); });
  QObject::connect(cancel_, &QPushButton::clicked,
                   [this] { connectTip_cancelButtonClickAction(); });
  closeObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      ui::kWindowWillCloseNotification, [this](const foundation::Notification& n) {
        const auto* closing = n.objectAs<QWidget*>();
        if (!closing || *closing != window()) return;
        std::printf("connect tipWindow close~~~~~~~~~~~~\n");
        spinner_->stopAnimation();
        auto& center = foundation::NotificationCenter::defaultCenter();
        center.post("showDev_connectTipWindowIsClose");
        center.post("searchDev_connectTipWindowIsClose");
      });
}

ConnectTipWindowController::~ConnectTipWindowController() = default;

void ConnectTipWindowController::configure(const std::string& label, const std::string& buttonTitle,
                                           const std::string& identifier) {
  label_->setText(QString::fromStdString(label));
  cancel_->setText(QString::fromStdString(buttonTitle));
  ui::setIdentifier(cancel_, identifier);
}

void ConnectTipWindowController::startSpinner() { spinner_->startAnimation(); }

void ConnectTipWindowController::connectTip_cancelButtonClickAction() {
  std::string id = ui::identifier(cancel_);
  if (delegate_) {
    if (id == "showDev_ByIpConnect") delegate_->showDev_cancelButtonClickOperator(true);
    if (id == "showDev_ByPinConnect") delegate_->showDev_cancelButtonClickOperator(false);
    if (id == "searchDev_ByIpConnect") delegate_->searchDev_cancelButtonClickOperator(true);
    if (id == "searchDev_ByPinConnect") delegate_->searchDev_cancelButtonClickOperator(false);
  }
  close();
}

}  // namespace korvia
