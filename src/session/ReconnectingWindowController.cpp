#include "session/ReconnectingWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "session/DialogStyle.h"

namespace session {

namespace {
std::unique_ptr<ReconnectingWindowController>& reconnectingWindowControllerInstance() {
  static std::unique_ptr<ReconnectingWindowController> instance;
  return instance;
}
}  // namespace

ReconnectingWindowController& ReconnectingWindowController::sharedReconnectingWindow() {
  if (!reconnectingWindowControllerInstance())
    reconnectingWindowControllerInstance() = std::make_unique<ReconnectingWindowController>();
  return *reconnectingWindowControllerInstance();
}

void ReconnectingWindowController::resetShared() { reconnectingWindowControllerInstance().reset(); }

ReconnectingWindowController::ReconnectingWindowController()
    : ui::WindowController("ReconnectingWindowController", QSize(360, 160)) {
  QWidget* w = window();
  auto [layout, text] = dialogstyle::messageColumn(w, QMargins(24, 26, 24, 20), 16);
  text_ = text;
  cancel_ = new QPushButton(ui::LQ("CancelButton"), w);
  ui::setIdentifier(cancel_, "reconnecting_cancelButton");
  dialogstyle::secondaryButton(cancel_);
  layout->addWidget(cancel_, 0, Qt::AlignHCenter);
  setDefaultButton(cancel_);
  setEscapeAction([this] { cancel_->click(); });
  QObject::connect(cancel_, &QPushButton::clicked,
                   [this] { reconnecting_cancelButtonClickAction(); });
}

ReconnectingWindowController::~ReconnectingWindowController() = default;

void ReconnectingWindowController::showAttempt(int attempt, const std::string& receiverName) {
  const std::string n = std::to_string(attempt), of = std::to_string(kMaxAttempts);
  text_->setText(QString::fromStdString(
      receiverName.empty()
          ? ui::Localization::format("Reconnect_tipContext", {n, of})
          : ui::Localization::format("Reconnect_tipContextFormat", {receiverName, n, of})));
  cancel_->setText(ui::LQ("CancelButton"));
}

bool ReconnectingWindowController::isVisible() const { return window()->isVisible(); }

void ReconnectingWindowController::reconnecting_cancelButtonClickAction() {
  close();
  if (delegate_) delegate_->reconnecting_cancelButtonClick();
}

}  // namespace session
