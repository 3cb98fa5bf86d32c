/*
 * Keeps one shared tip window about location access, built on first use and registered for release
 * with the application. What its confirm button opens is supplied from outside through a
 * process-wide function; both buttons end by closing the window.
 */
#include "shell/LocationTipsWinController.h"

#include <QLabel>
#include <QPushButton>

#include "platform/foundation/Log.h"
#include "platform/ui/Assets.h"
#include "platform/ui/WindowController.h"
#include "shell/TipWindowSupport.h"
#include "shell/TwoButtonTipWindow.h"

namespace korvia {

namespace {
std::unique_ptr<LocationTipsWinController>& locationTipsWinControllerInstance() {
  return ui::windowHolder<LocationTipsWinController>();
}
// Kept apart from the window, so it can be set before the window exists and survives
// resetShared().
std::function<void()>& opener() {
  static std::function<void()> f;
  return f;
}

}  // namespace

LocationTipsWinController& LocationTipsWinController::sharedLocationTipWindow() {
  if (!locationTipsWinControllerInstance()) {
    locationTipsWinControllerInstance() = std::make_unique<LocationTipsWinController>();
    ui::releaseWithApplication(&LocationTipsWinController::resetShared);
  }
  return *locationTipsWinControllerInstance();
}

void LocationTipsWinController::resetShared() { locationTipsWinControllerInstance().reset(); }

void LocationTipsWinController::setSettingsOpener(std::function<void()> f) {
  opener() = std::move(f);
}

LocationTipsWinController::LocationTipsWinController()
    : ui::WindowController("LocationTipsWinController", QSize(420, 170), tipwindow::frame()) {
  // The helper fills the frame with the text and both buttons; the pointers it returns are kept
  // for the wiring below.
  auto tip = tipwindow::buildTwoButtonTip(
      tipwindow::frameOf(*this), ui::LQ("GetPermission_Title_LocationInfo"), ui::LQ("NotNowButton"),
      "locationTips_cancel", ui::LQ("GetPermission_Button_Setting"), "locationTips_confirm");
  tipsLabel_ = tip.text;
  cancelBtn_ = tip.cancel;
  confirmBtn_ = tip.confirm;
  window()->installEventFilter(new tipwindow::MoveByBackground(window()));

  setDefaultButton(confirmBtn_);
  // Escape takes the cancel button's path, so it never runs the opener.
  setEscapeAction([this] { cancelBtn_->click(); });
  QObject::connect(cancelBtn_, &QPushButton::clicked, [this] { cancelBtnClickAction(); });
  QObject::connect(confirmBtn_, &QPushButton::clicked, [this] { confirmBtnClickAction(); });
}

LocationTipsWinController::~LocationTipsWinController() = default;

void LocationTipsWinController::cancelBtnClickAction() { close(); }

void LocationTipsWinController::confirmBtnClickAction() {
  // An empty function is a normal state: the press is then only logged, and the window closes
  // either way.
  if (opener()) {
    opener()();
  } else {
    KLOG_INFO("no location settings to open on this system");
  }
  close();
}

}  // namespace korvia
