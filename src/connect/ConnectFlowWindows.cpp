/*
 * Turns the connect flow's requests into windows: shared tip, failure, password and time-out
 * windows, each placed over the page's window, or a page hook where the page draws the thing
 * itself. The shared windows are one per process and serve more than one page, so each show call
 * sets texts and handlers anew before the window appears. User actions come back by two roads:
 * handlers and delegate calls that reach flow_, and closing notifications named with the page's
 * prefix. flow_ is null until setFlow is called, so it is tested before each use, and unset page
 * hooks are skipped or replaced by a default.
 */
#include "connect/ConnectFlowWindows.h"

#include <QLabel>
#include <QMainWindow>
#include <algorithm>
#include <cmath>

#include "connect/ConnectFlow.h"
#include "connect/EnterPinWindowController.h"
#include "connect/PinOrIpFailWindowController.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Assets.h"
#include "platform/ui/PeerText.h"
#include "platform/ui/WindowPlacement.h"
#include "shell/ConnectedScreen.h"
#include "shell/KorviaGlobalUI.h"
#include "shell/LocalNetworkPermissionWin.h"
#include "shell/PinOrIpTimeoutWindowController.h"

namespace korvia {

ConnectFlowWindows::ConnectFlowWindows(std::string prefix, Page page)
    : prefix_(std::move(prefix)), page_(std::move(page)) {
  auto& center = foundation::NotificationCenter::defaultCenter();
  // The password window's Cancel ends the attempt (and closes its channel).
  passwordClosed_ = center.addObserver(prefix_ + "_enterPinWindowIsClose", [this](const auto&) {
    // The notification reports a closing in any state; only one that comes while the flow waits
    // for the password counts as a cancel. In any other state the attempt is left alone.
    if (flow_ && flow_->state() == ConnectState::AwaitingPassword) flow_->passwordWindowCancelled();
  });
  // The overlay is taken down from here in both cases: when the tip window really closes and when
  // closeConnectTip posts the closing itself.
  tipClosed_ = center.addObserver(prefix_ + "_connectTipWindowIsClose", [this](const auto&) {
    if (page_.hideOverlay) page_.hideOverlay();
  });
}

ConnectFlowWindows::~ConnectFlowWindows() {
  auto& tip = ConnectTipWindowController::sharedConnectTipWindow();
  // The tip outlives this object and keeps a bare pointer to its delegate. Another page may have
  // taken the tip over since, so the pointer is cleared only while it is still this one.
  if (tip.connectTipDelegate() == this) tip.setConnectTipDelegate(nullptr);
}

QWidget* ConnectFlowWindows::pageWindow() const {
  // Only a missing hook falls back to the main window; a null returned by the hook is passed on as
  // null.
  if (page_.window) return page_.window();
  return KorviaGlobalUI::getOnlyWindow();
}

void ConnectFlowWindows::showConnectTip(const std::string& identifier) {
  auto& tip = ConnectTipWindowController::sharedConnectTipWindow();
  // The tip says whom it connects to: the receiver's name, else the address typed.
  const krlink::DevicePtr device = flow_ ? flow_->chosenDevice() : nullptr;
  // Three steps down: the receiver's name, then its address when the name comes out empty, then
  // the general label when there is no chosen device.
  std::string name = device ? ui::peerNameInSentence(device->mDevicename) : std::string();
  if (name.empty() && device) name = device->mHostIp;
  tip.configure(name.empty() ? ui::L("ConnectTip_TipLabel")
                             : ui::Localization::format("ConnectTip_TipLabelFormat", {name}),
                ui::L("CancelButton"), identifier);
  // Set on each show because the pages share one tip: Cancel goes to whoever showed it last.
  tip.setConnectTipDelegate(this);
  tip.startSpinner();
  // Set before the overlay branch returns, as closeConnectTip does nothing without it, and the
  // overlay would then stay up.
  tipOpen_ = true;
  if (page_.showOverlay) {
    // The page draws the connecting state itself; the tip window stays hidden.
    page_.showOverlay(identifier);
    return;
  }
  tip.showRelativeToWindow(pageWindow());
  tip.setLevel(ui::WindowLevel::Floating);
}

void ConnectFlowWindows::closeConnectTip() {
  auto& tip = ConnectTipWindowController::sharedConnectTipWindow();
  // A second close, or one without a show before it, ends here and announces nothing.
  if (!tipOpen_) return;
  // Cleared before the closing is announced, so a listener that calls back into this method
  // returns at once.
  tipOpen_ = false;
  if (tip.window()->isVisible()) {
    tip.close();  // announces the closing
  } else {
    // With an overlay the tip window was never visible, so its own close handler does not run. The
    // same two notifications are posted by hand; the one with this page's prefix hides the
    // overlay.
    auto& center = foundation::NotificationCenter::defaultCenter();
    center.post("showDev_connectTipWindowIsClose");
    center.post("searchDev_connectTipWindowIsClose");
  }
}

void ConnectFlowWindows::showFailureWindow(const std::string& identifier) {
  auto& fail = PinOrIpFailWindowController::sharedInteractionTipWindow();
  fail.pinOripFail_tips()->setText(ui::LQ("PinOripFail_tips"));  // until the reason follows
  fail.setReEnterIdentifier(identifier);
  // The handler is replaced on each show, so re-enter reaches the page that failed last. flow_ is
  // read when the user clicks, not when the handler is set.
  fail.setReEnterHandler([this] {
    if (flow_) flow_->reEnterAfterRefusedPassword();
  });
  fail.showRelativeToWindow(pageWindow());
  fail.setLevel(ui::WindowLevel::Floating);
}

void ConnectFlowWindows::showFailureReason(ConnectFailure reason, int64_t attemptsLeft) {
  // The starting value keeps key valid for a reason the switch does not know.
  const char* key = "PinOripFail_Unreachable";
  switch (reason) {
    case ConnectFailure::Malformed: key = "PinOripFail_Malformed"; break;
    case ConnectFailure::Unreachable: key = "PinOripFail_Unreachable"; break;
    case ConnectFailure::NoAnswer: key = "PinOripFail_NoAnswer"; break;
    case ConnectFailure::Refused: key = "PinOripFail_Refused"; break;
    case ConnectFailure::WrongPassword: key = "PinOripFail_WrongPassword"; break;
  }
  // 3 left gives the counted text with "3", 1 gives the singular text, and 0 or less gives the
  // lock-out text.
  const std::string left =
      attemptsLeft > 0
          ? ui::Localization::format(
                attemptsLeft == 1 ? "PinOripFail_OneAttemptLeft" : "PinOripFail_AttemptsLeftFormat",
                {std::to_string(attemptsLeft)})
          : ui::L("PinOripFail_LockedOut");
  PinOrIpFailWindowController::sharedInteractionTipWindow().pinOripFail_tips()->setText(
      QString::fromStdString(ui::L(key) + "\n" + left));
}

void ConnectFlowWindows::showPasswordWindow(const std::string& receiverName,
                                            std::function<void(const std::string&)> onPassword) {
  auto& pin = EnterPinWindowController::sharedInteractionTipWindow();
  pin.setReceiverName(receiverName);
  // The window is shared, so what was typed in an earlier attempt is emptied before it shows
  // again.
  pin.setTmpEditVal("");
  pin.setPincodeCB(std::move(onPassword));
  pin.showRelativeToWindow(pageWindow());
  pin.enterPin_pinTextField()->setFocus();
}

void ConnectFlowWindows::warn(const std::string& text, const std::string& identifier) {
  // The warn window is bound from outside; without it the user sees nothing and only the
  // identifier reaches the log.
  if (!page_.showWarning) {
    KLOG_WARN("no warn window bound: %s", identifier.c_str());
    return;
  }
  page_.showWarning(pageWindow(), text, ui::L("ConfirmButton"), identifier);
}

void ConnectFlowWindows::showLockoutWarning(double secondsLeft) {
  warn(ui::Localization::format("Master_ForbidEnterFormat", {lockoutTimeLeft(secondsLeft)}),
       "pwd_forbidEnter");
}

// 31.2 gives 32 seconds, and 59.5 rounds up to 60 and reads as one minute. The 1e-6 absorbs
// floating-point noise: 32.0000001 stays 32 instead of becoming 33. Zero and negative times are
// raised to 1.
std::string ConnectFlowWindows::lockoutTimeLeft(double seconds) {
  // Whole seconds, rounded up: "1 second" is never shown while less than a second is left
  // unless that is so.
  const long whole = std::max(1L, long(std::ceil(seconds - 1e-6)));
  if (whole == 1) return ui::L("Lockout_OneSecond");
  if (whole < 60) return ui::Localization::format("Lockout_SecondsFormat", {std::to_string(whole)});
  if (whole == 60) return ui::L("Lockout_OneMinute");
  // Minutes round up as well, so the wait is never understated: 61 gives 120 / 60 = 2, 120 gives
  // 179 / 60 = 2, and 121 gives 3.
  const long minutes = (whole + 59) / 60;
  return ui::Localization::format("Lockout_MinutesFormat", {std::to_string(minutes)});
}

void ConnectFlowWindows::showTvRefusal(const std::string& receiverName) {
  QString text =
      ui::LQ("Master_ForbidTv").replace("%@", ui::peerLine(receiverName, ui::kPeerLineInSentence));
  warn(text.toStdString(), "cast_forbidTv");
}

void ConnectFlowWindows::showReceiverEndedConnection(const std::string& receiverName) {
  // Said on the page first: the window over it may be gone before it is read (a page switch,
  // another window), the page keeps it until dismissed.
  if (page_.showReceiverEnded) page_.showReceiverEnded(receiverName);
  warn(ui::Localization::format("Connect_ReceiverEndedFormat",
                                {ui::peerNameInSentence(receiverName)}),
       "receiverEndedConnection");
}

void ConnectFlowWindows::showTimeoutWindow() {
  PinOrIpTimeoutWindowController::sharedInteractionTipWindow().showRelativeToWindow(pageWindow());
}

void ConnectFlowWindows::showLocalNetworkPermission() {
  showLocalNetworkPermissionAlert(pageWindow());
}

void ConnectFlowWindows::showInputEmptyTip() {
  if (page_.showInputEmptyTip) page_.showInputEmptyTip();
}

void ConnectFlowWindows::hideInputEmptyTip() {
  if (page_.hideInputEmptyTip) page_.hideInputEmptyTip();
}

void ConnectFlowWindows::clearIpTextField() {
  if (page_.clearIpTextField) page_.clearIpTextField();
}

void ConnectFlowWindows::resignKeyboardFocus() {
  if (QWidget* w = pageWindow()) {
    // For a window, focusWidget also names the child that would get the focus on activation, so
    // the field loses it even while the window is inactive.
    if (QWidget* focus = w->focusWidget()) focus->clearFocus();
  }
}

void ConnectFlowWindows::presentConnectedScreen(ConnectedScreen& screen, int width, int height) {
  // The connected screen always goes into the main window, whatever window the page names.
  QMainWindow* window = KorviaGlobalUI::getOnlyWindow();
  QWidget* view = screen.view();
  if (window && view) {
    // The content gets the size; the window adds its menu bar and frame around it, and stays
    // inside the screen's available area (at any scale), keeping a size the user chose.
    int extra = window->height() -
                (window->centralWidget() ? window->centralWidget()->height() : window->height());
    // With a window 700 high around content 640 high, extra is 60, so a 1280 x 720 screen asks for
    // 1280 x 780. Without a central widget extra is 0. The heights are taken before setContentView
    // replaces the content they describe.
    QSize preferred(width, height + std::max(0, extra));
    KorviaGlobalUI::setContentView(view);
    ui::placeInAvailableGeometry(window, preferred, preferred);
  }
}

void ConnectFlowWindows::showConnectionLost(const std::string& receiverName) {
  if (page_.showConnectionLost) page_.showConnectionLost(receiverName);
}

void ConnectFlowWindows::showSharingEndedNotAnswering() {
  if (page_.showSharingEnded) page_.showSharingEnded();
}

void ConnectFlowWindows::hideConnectionLost() {
  if (page_.hideConnectionLost) page_.hideConnectionLost();
}

bool ConnectFlowWindows::isShowingPages() const {
  // Without the hook the answer is true, as in the base class, so a channel failure is still
  // shown.
  return page_.isShowingPages ? page_.isShowingPages() : true;
}

void ConnectFlowWindows::showDev_cancelButtonClickOperator(bool byIp) {
  if (flow_) flow_->showDev_cancelButtonClickOperator(byIp);
}

void ConnectFlowWindows::searchDev_cancelButtonClickOperator(bool byIp) {
  // Both pages' Cancel calls end in the same flow method: this object serves one flow, and only
  // the kind of attempt matters to it.
  if (flow_) flow_->showDev_cancelButtonClickOperator(byIp);
}

}  // namespace korvia
