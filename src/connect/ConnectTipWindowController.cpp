/*
 * Builds the one shared tip window and carries its Cancel back to the page that opened it.
 * configure stores an identifier on the Cancel button; a click reads it back, picks the matching
 * delegate call and then closes the window. Each closing, whatever caused it, passes through the
 * window-closing observer, which stops the spinner and tells both pages.
 */
#include "connect/ConnectTipWindowController.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/Assets.h"
#include "platform/ui/DialogFrame.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowController.h"
#include "shell/BusyIndicator.h"

namespace korvia {

namespace {
std::unique_ptr<ConnectTipWindowController>& connectTipWindowControllerInstance() {
  return ui::windowHolder<ConnectTipWindowController>();
}
}  // namespace

ConnectTipWindowController& ConnectTipWindowController::sharedConnectTipWindow() {
  // Created on first use, and again if asked for after resetShared; each new instance is
  // registered for release with the application.
  if (!connectTipWindowControllerInstance()) {
    connectTipWindowControllerInstance() = std::make_unique<ConnectTipWindowController>();
    ui::releaseWithApplication(&ConnectTipWindowController::resetShared);
  }
  return *connectTipWindowControllerInstance();
}

// Destroys the window, so references taken from sharedConnectTipWindow before this must not be
// used afterwards.
void ConnectTipWindowController::resetShared() { connectTipWindowControllerInstance().reset(); }

ConnectTipWindowController::ConnectTipWindowController()
    : ui::WindowController("ConnectTipWindowController", QSize(340, 170),
                           std::make_unique<ui::DialogFrame>(nullptr, QString())) {
  // The cast relies on the DialogFrame handed to the base constructor just above; the two must
  // change together.
  auto* frame = static_cast<ui::DialogFrame*>(window());
  QWidget* w = frame;
  label_ = new QLabel(w);
  label_->setObjectName("connectTip_tipLabel");
  label_->setWordWrap(true);
  // The label can hold a receiver's name, and any markup in it must show as plain characters.
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment(Qt::AlignCenter);
  ui::theme::styleLabel(label_, ui::theme::TextStyle::Body);
  spinner_ = new BusyIndicator(w);
  ui::setIdentifier(spinner_, "connectTipBusyIndicator");
  frame->body()->addWidget(label_);
  frame->body()->addWidget(spinner_, 0, Qt::AlignHCenter);
  cancel_ = frame->addButton(ui::LQ("CancelButton"), QDialogButtonBox::RejectRole);
  cancel_->setMinimumSize(110, 32);
  setDefaultButton(cancel_);
  // Escape clicks the button rather than closing the window, so it ends the attempt just as Cancel
  // does.
  setEscapeAction([this] { cancel_->click(); });
  QObject::connect(cancel_, &QPushButton::clicked,
                   [this] { connectTip_cancelButtonClickAction(); });
  closeObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      ui::kWindowWillCloseNotification, [this](const foundation::Notification& n) {
        const auto* closing = n.objectAs<QWidget*>();
        // The notification is not tied to one window; closings of others are ignored here.
        if (!closing || *closing != window()) return;
        std::printf("connect tipWindow close~~~~~~~~~~~~\n");
        spinner_->stopAnimation();
        auto& center = foundation::NotificationCenter::defaultCenter();
        // The window does not know which page opened it, so both names are posted and each page
        // listens to its own.
        center.post("showDev_connectTipWindowIsClose");
        center.post("searchDev_connectTipWindowIsClose");
      });
}

ConnectTipWindowController::~ConnectTipWindowController() = default;

void ConnectTipWindowController::configure(const std::string& label, const std::string& buttonTitle,
                                           const std::string& identifier) {
  label_->setText(QString::fromStdString(label));
  cancel_->setText(QString::fromStdString(buttonTitle));
  // This is more than a name: connectTip_cancelButtonClickAction chooses the delegate call by it,
  // so it must be set before Cancel can be pressed.
  ui::setIdentifier(cancel_, identifier);
}

void ConnectTipWindowController::startSpinner() { spinner_->startAnimation(); }

void ConnectTipWindowController::connectTip_cancelButtonClickAction() {
  // Copied before the delegate is called, so the comparisons below hold even if a call configures
  // the button again; at most one of them matches.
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
