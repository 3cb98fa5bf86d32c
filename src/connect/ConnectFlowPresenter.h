#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace korvia {

class ConnectedScreen;

// Why an attempt failed, as the failure window tells it.
enum class ConnectFailure {
  Malformed,      // the typed address or PIN is not one; nothing was tried
  Unreachable,    // no answer from the address (time-out, no route, ...)
  NoAnswer,       // connected, but the receiver did not answer the password in time
  Refused,        // the address answered and refused the connection
  WrongPassword,  // the receiver refused the password (or the PIN standing for it)
};

// What the connect flow shows on its way. The page that owns the flow implements it with the
// shared windows; tests record the calls. Main thread only.
class ConnectFlowPresenter {
 public:
  virtual ~ConnectFlowPresenter() = default;

  // The connecting tip (and the page's overlay) with a Cancel that carries the identifier
  // ("showDev_ByIpConnect", "searchDev_ByIpConnect", ...).
  virtual void showConnectTip(const std::string& identifier) = 0;
  virtual void closeConnectTip() = 0;
  // The failure window with its re-enter identifier ("ipOrPinConnect", "pinCheckFail").
  virtual void showFailureWindow(const std::string& identifier) = 0;
  // Follows showFailureWindow, once the failure is counted: what failed, and how many attempts
  // are left before the lock-out (0: locked out now).
  virtual void showFailureReason(ConnectFailure reason, int64_t attemptsLeft) {}
  // The password window, titled with the receiver's name; the text the user confirms goes to
  // onPassword. The window keeps onPassword for a re-enter after a refused password.
  virtual void showPasswordWindow(const std::string& receiverName,
                                  std::function<void(const std::string&)> onPassword) = 0;
  // The modal warn windows: the lock-out with the time it has left ("Master_ForbidEnterFormat",
  // identifier "pwd_forbidEnter") and the refusal of a TV receiver ("Master_ForbidTv" with its
  // name, "cast_forbidTv").
  virtual void showLockoutWarning(double secondsLeft) = 0;
  virtual void showTvRefusal(const std::string& receiverName) = 0;
  // The receiver disconnected this computer: said on the list page, over the pages.
  virtual void showReceiverEndedConnection(const std::string& receiverName) {}
  // The channel could not be opened.
  virtual void showTimeoutWindow() = 0;
  virtual void showLocalNetworkPermission() = 0;
  virtual void showInputEmptyTip() {}
  virtual void hideInputEmptyTip() {}
  // Empties the page's IP/PIN field and its remembered text.
  virtual void clearIpTextField() {}
  virtual void resignKeyboardFocus() {}
  // The main window shows the connected screen's view at the given content size.
  // The pages are back after the link gave up on the receiver: they say the connection to it
  // was lost (until the next attempt).
  virtual void showConnectionLost(const std::string& receiverName) {}
  // ... and that the share of that connection ended because the receiver stopped answering
  // (hideConnectionLost takes both away).
  virtual void showSharingEndedNotAnswering() {}
  virtual void hideConnectionLost() {}
  virtual void presentConnectedScreen(ConnectedScreen& screen, int width, int height) = 0;
  // Whether the main window shows one of the pages before a connection (a channel failure is
  // only shown there).
  virtual bool isShowingPages() const { return true; }
};

}  // namespace korvia
