/*
 * Builds the two-button question shown before quitting and keeps its one instance, created at
 * first use. The constructor wires the buttons once, while the quit action is looked up at the
 * click, so setQuitAction may be called again for a later showing without rebuilding anything.
 * resetShared destroys the window, so references obtained earlier must not be used after it.
 */
#include "shell/QuitConfirmWindowController.h"

#include <QLabel>
#include <QPushButton>

#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/Assets.h"
#include "platform/ui/WindowController.h"
#include "shell/TipWindowSupport.h"
#include "shell/TwoButtonTipWindow.h"

namespace korvia {

namespace {
std::unique_ptr<QuitConfirmWindowController>& quitConfirmInstance() {
  return ui::windowHolder<QuitConfirmWindowController>();
}
}  // namespace

QuitConfirmWindowController& QuitConfirmWindowController::sharedQuitConfirmWindow() {
  if (!quitConfirmInstance()) {
    quitConfirmInstance() = std::make_unique<QuitConfirmWindowController>();
    ui::releaseWithApplication(&QuitConfirmWindowController::resetShared);
  }
  return *quitConfirmInstance();
}

void QuitConfirmWindowController::resetShared() { quitConfirmInstance().reset(); }

QuitConfirmWindowController::QuitConfirmWindowController()
    : ui::WindowController("QuitConfirmWindowController", QSize(420, 160), tipwindow::frame()) {
  auto tip = tipwindow::buildTwoButtonTip(
      tipwindow::frameOf(*this),
      QString::fromStdString(ui::Localization::format("QuitWhileConnected_Tips",
                                                      {foundation::ProcessInfo::bundleName()})),
      ui::LQ("CancelButton"), "quitConfirm_cancel", ui::LQ("Quit"), "quitConfirm_confirm");
  tipsLabel_ = tip.text;
  cancelBtn_ = tip.cancel;
  confirmBtn_ = tip.confirm;
  setDefaultButton(confirmBtn_);
  QObject::connect(cancelBtn_, &QPushButton::clicked, [this] { close(); });
  // Calls a copy, so an action that replaces quit_ does not destroy the function being run; with
  // none set, Quit just closes.
  QObject::connect(confirmBtn_, &QPushButton::clicked, [this] {
    close();
    // The action may end the event loop; it runs last.
    if (auto quit = quit_) quit();
  });
}

QuitConfirmWindowController::~QuitConfirmWindowController() = default;

}  // namespace korvia
