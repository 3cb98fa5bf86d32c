#pragma once

#include <functional>
#include <string>

#include "connect/ConnectFlowPresenter.h"
#include "connect/ConnectTipWindowController.h"
#include "platform/foundation/NotificationCenter.h"

class QWidget;

namespace korvia {

class ConnectFlow;

// The connect flow's windows as a page shows them: the shared failure, password, time-out,
// warn and local-network windows over the page's window, the connecting tip (or the page's own
// overlay), and the hand-over of the main window to the connected screen.
class ConnectFlowWindows : public ConnectFlowPresenter, public ConnectTipOperator {
 public:
  // What the page adds; every hook is optional.
  struct Page {
    std::function<QWidget*()> window;  // the page's window; the main window by default
    // The page's connecting overlay; without one the shared tip window is shown instead.
    std::function<void(const std::string& identifier)> showOverlay;
    std::function<void()> hideOverlay;
    std::function<void()> showInputEmptyTip;
    std::function<void()> hideInputEmptyTip;
    std::function<void()> clearIpTextField;
    std::function<bool()> isShowingPages;
    // The page's line saying that the connection to a receiver was lost.
    std::function<void(const std::string& receiverName)> showConnectionLost;
    // The page keeps the word that the receiver ended the connection, as it keeps a lost one.
    std::function<void(const std::string& receiverName)> showReceiverEnded;
    // ... and that the share ended because the receiver stopped answering.
    std::function<void()> showSharingEnded;
    std::function<void()> hideConnectionLost;
    // The shared one-button warn window, modal until it closes (the connected-session
    // library's; the application binds it).
    std::function<void(QWidget* over, const std::string& text, const std::string& buttonTitle,
                       const std::string& identifier)>
        showWarning;
  };

  // prefix: "showDev" (list page) or "searchDev" (IP/PIN page); it names the notifications
  // the page listens to.
  ConnectFlowWindows(std::string prefix, Page page);
  ~ConnectFlowWindows() override;
  void setFlow(ConnectFlow* flow) { flow_ = flow; }

  void showConnectTip(const std::string& identifier) override;
  void closeConnectTip() override;
  void showFailureWindow(const std::string& identifier) override;
  void showFailureReason(ConnectFailure reason, int64_t attemptsLeft) override;
  void showPasswordWindow(const std::string& receiverName,
                          std::function<void(const std::string&)> onPassword) override;
  void showLockoutWarning(double secondsLeft) override;
  // The time a lock-out has left, as the warning says it ("32 seconds", "1 minute").
  static std::string lockoutTimeLeft(double seconds);
  void showTvRefusal(const std::string& receiverName) override;
  void showTimeoutWindow() override;
  void showReceiverEndedConnection(const std::string& receiverName) override;
  void showLocalNetworkPermission() override;
  void showInputEmptyTip() override;
  void hideInputEmptyTip() override;
  void clearIpTextField() override;
  void resignKeyboardFocus() override;
  void presentConnectedScreen(ConnectedScreen& screen, int width, int height) override;
  void showConnectionLost(const std::string& receiverName) override;
  void showSharingEndedNotAnswering() override;
  void hideConnectionLost() override;
  bool isShowingPages() const override;

  // ConnectTipOperator: the tip's Cancel ends the attempt.
  void showDev_cancelButtonClickOperator(bool byIp) override;
  void searchDev_cancelButtonClickOperator(bool byIp) override;

 private:
  QWidget* pageWindow() const;
  void warn(const std::string& text, const std::string& identifier);

  std::string prefix_;
  Page page_;
  ConnectFlow* flow_ = nullptr;
  bool tipOpen_ = false;
  foundation::Observation passwordClosed_;
  foundation::Observation tipClosed_;
};

}  // namespace korvia
