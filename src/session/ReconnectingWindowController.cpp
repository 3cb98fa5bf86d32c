/*
 * Shows one small dialog that tells which reconnect attempt is running and lets the user give up.
 * The shared instance is built on first request and each attempt replaces its text. Cancel and
 * Escape both end in the button's click signal, which closes the window and then informs the
 * delegate.
 */
#include "session/ReconnectingWindowController.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "platform/ui/Assets.h"
#include "platform/ui/DialogFrame.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/PeerText.h"
#include "platform/ui/WindowController.h"

namespace session {

namespace {
// Returns the holder by reference, so creating and resetting act on the same pointer.
std::unique_ptr<ReconnectingWindowController>& reconnectingWindowControllerInstance() {
  return ui::windowHolder<ReconnectingWindowController>();
}
}  // namespace

ReconnectingWindowController& ReconnectingWindowController::sharedReconnectingWindow() {
  if (!reconnectingWindowControllerInstance()) {
    reconnectingWindowControllerInstance() = std::make_unique<ReconnectingWindowController>();
    ui::releaseWithApplication(&ReconnectingWindowController::resetShared);
  }
  return *reconnectingWindowControllerInstance();
}

// References handed out earlier are invalid after this. The next sharedReconnectingWindow() builds
// a new window, whose delegate is null until set again.
void ReconnectingWindowController::resetShared() { reconnectingWindowControllerInstance().reset(); }

ReconnectingWindowController::ReconnectingWindowController()
    : ui::WindowController("ReconnectingWindowController", QSize(360, 120),
                           std::make_unique<ui::DialogFrame>(nullptr, QString())) {
  // The one dialog frame: the message, and Cancel as its one (default) button.
  auto* frame = static_cast<ui::DialogFrame*>(window());
  // Closing is left to the click handler, which fixes the order of closing and telling the
  // delegate.
  frame->setClosesOnButtons(false);
  text_ = frame->messageLabel();
  cancel_ = frame->addButton(ui::LQ("CancelButton"), QDialogButtonBox::RejectRole, true);
  ui::setIdentifier(cancel_, "reconnecting_cancelButton");
  setDefaultButton(cancel_);
  setEscapeAction([this] { cancel_->click(); });
  QObject::connect(cancel_, &QPushButton::clicked,
                   [this] { reconnecting_cancelButtonClickAction(); });
}

ReconnectingWindowController::~ReconnectingWindowController() = default;

void ReconnectingWindowController::showAttempt(int attempt, const std::string& receiverName) {
  const std::string n = std::to_string(attempt), of = std::to_string(kMaxAttempts);
  // The cast holds because the constructor gives the base a DialogFrame. Without a usable name,
  // attempt 2 fills the text with 2 and 5; with one, the name comes before them.
  static_cast<ui::DialogFrame*>(window())->setMessage(QString::fromStdString(
      ui::peerLine(receiverName).isEmpty()
          ? ui::Localization::format("Reconnect_tipContext", {n, of})
          : ui::Localization::format("Reconnect_tipContextFormat",
                                     {ui::peerNameInSentence(receiverName), n, of})));
  cancel_->setText(ui::LQ("CancelButton"));
}

bool ReconnectingWindowController::isVisible() const { return window()->isVisible(); }

void ReconnectingWindowController::reconnecting_cancelButtonClickAction() {
  close();
  // Read after close(), so a delegate cleared during closing is not called.
  if (delegate_) delegate_->reconnecting_cancelButtonClick();
}

}  // namespace session
