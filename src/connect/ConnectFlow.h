#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connect/ConnectFlowPresenter.h"
#include "connect/DeviceInformation.h"
#include "link/Device.h"
#include "link/PinCode.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "shell/ConnectedScreen.h"

namespace korvia {

class ConnectFlowPresenter;
class PasswordProtector;

// Where an attempt stands; the pages show it.
enum class ConnectState {
  Idle,
  OpeningChannel,      // the command channel is connecting (tip or overlay shown)
  AwaitingServerInfo,  // connected, "getServerInfo" sent
  AwaitingPassword,    // the password window is open
  CheckingPassword,    // "CHECKPASSWORD" sent
  Connected,           // the connected screen is shown
};
const char* connectStateName(ConnectState state);

// How the receiver was chosen.
enum class LoginType { List = 0, Ip = 1, Pin = 2 };

// Told about the attempts the automatic connection started (ConnectFlow::connectAutomatically).
class AutoConnectListener {
 public:
  virtual ~AutoConnectListener() = default;
  // The channel of an automatic attempt did not connect.
  virtual void autoConnectStepFailed() = 0;
  // The channel connected; the attempt goes on as any other.
  virtual void autoConnectChannelConnected() {}
  // A user-started attempt took over; the automatic sequence is over.
  virtual void autoConnectSuperseded() {}
  // The attempt could not even start (no socket) or was refused: the sequence is over.
  virtual void autoConnectAbandoned() {}
};

// The one road from a chosen receiver to the connected screen, shared by every entry (a list
// row, a typed address or PIN, a history suggestion, the history page, the IP/PIN page and the
// automatic connection): lock-out gate, open the text command channel, read the server
// information, check the receiver kind, check the password, fill the Device, make it the
// current receiver and hand over to the connected screen. Main thread only.
//
// Every attempt carries a token. Starting a new attempt, cancelling, or the password window's
// Cancel ends the current one: its later callbacks (channel events, the server information, the
// password answer) are dropped, so an ended attempt never shows a window or counts a failure.
class ConnectFlow : public ConnectSucceedOperator {
 public:
  struct Environment {
    uint16_t commandPort = 8121;
    double connectTimeout = 3.0;
    // This machine's own IPv4 address (the PIN conversion and the PIN retry).
    std::function<std::optional<std::string>()> mineIPAddress;
    std::function<bool(const std::string&, const std::string&)> isSameSubnet;
    // Makes the connected screen; required for a connection to complete.
    ConnectedScreenFactory* screenFactory = nullptr;
    // The list page's discovery.
    std::function<void()> stopDeviceSearch;
    // After the connection ended: show the pages again and restart discovery.
    std::function<void()> returnToPages;
    PasswordProtector* protector = nullptr;  // default: the shared one
  };

  ConnectFlow(Environment environment, ConnectFlowPresenter& presenter);
  ~ConnectFlow() override;
  ConnectFlow(const ConnectFlow&) = delete;
  ConnectFlow& operator=(const ConnectFlow&) = delete;

  // The page that shows the flow's windows (the IP/PIN page and the list page take turns).
  void setPresenter(ConnectFlowPresenter& presenter) { presenter_ = &presenter; }
  // Prefix of the connecting tip's Cancel identifier: "showDev" or "searchDev".
  void setTipPrefix(std::string prefix) { tipPrefix_ = std::move(prefix); }
  void setAutoConnectListener(AutoConnectListener* listener) { autoListener_ = listener; }

  // ---- entries ----
  // A list row's connect button.
  void showDevice_connectButtonClickAction(const krlink::DevicePtr& listed);
  // The typed text of an IP/PIN field (button or Return).
  void packIpOrPinConnect(const std::string& text);
  // A pick from the history suggestions under the field.
  void connectSuggestion(const DeviceInformation& item);
  // A receiver chosen on the history page; its search stops at success.
  void connectOperator(const krlink::DevicePtr& device);
  // An automatic attempt: by address (loginType Ip) or of a listed receiver (List).
  void connectAutomatically(const krlink::DevicePtr& device, LoginType loginType, bool withTip);

  // ---- during an attempt ----
  // The connecting tip's or overlay's Cancel (YES: address attempt, NO: PIN attempt).
  void showDev_cancelButtonClickOperator(bool byIp);
  // The password window's Cancel.
  void passwordWindowCancelled();
  // The failure window's re-enter button after a refused password.
  void reEnterAfterRefusedPassword();

  // ConnectSucceedOperator: the connected screen's connection has ended.
  void disConnectOperator() override;
  void receiverEndedConnection(const std::string& receiverName) override;
  void sharingEndedNotAnswering() override;

  ConnectState state() const { return state_; }
  bool isAttemptInProgress() const {
    return state_ != ConnectState::Idle && state_ != ConnectState::Connected;
  }
  const krlink::DevicePtr& chosenDevice() const { return chosenDevice_; }
  // What the channel's failure means to the user: a refusal by the address, else no answer.
  static ConnectFailure failureOfChannelError(const std::optional<foundation::Error>& error);
  LoginType loginType() const { return loginType_; }
  ConnectedScreen* connectedScreen() const { return screen_.get(); }
  bool isPinnedAutoConnecting() const { return automatic_; }

  // ---- rules, as plain functions ----
  // YES when the text has exactly four dot-separated parts and the last is "1".
  static bool isLastSegmentOneInIPAddress(const std::string& address);
  // The own subnet's ".1": the first three parts of the own address and 1.
  static std::optional<std::string> subnetGatewayAddress(const std::optional<std::string>& own);
  // Applies the reply's keys to the receiver.
  static void applyServerInfo(krlink::Device& device, const std::string& replyText);

 private:
  bool lockoutGate();
  bool localNetworkGate();
  uint64_t beginAttempt(LoginType type);
  void endAttempt();
  void closeChannel();
  void stopObservingChannel();
  void packIpConnect(const std::string& address);
  void packPinConnect(const std::string& text);
  void adjustSockConfig(const std::string& address, bool needCntTipWin);
  bool connectCheck();
  void tcpConnectSuc(uint64_t token);
  void tcpconnectFailWithError(uint64_t token, ConnectFailure reason);
  void serverInfoReceived(uint64_t token, const std::optional<foundation::Error>& error,
                          const std::optional<std::string>& reply);
  void getSevInfoSuc();
  void inputPswAndCheck();
  void checkPwd(const std::string& password);
  void ipOrPinIsError(ConnectFailure reason = ConnectFailure::Malformed);
  void showFailure(const std::string& identifier, ConnectFailure reason);
  void connectActionForConfirm();
  void cancelConnect_resetValue();
  std::optional<std::string> mineIPAddress() const;
  PasswordProtector& protector() const;

  Environment env_;
  ConnectFlowPresenter* presenter_;
  AutoConnectListener* autoListener_ = nullptr;
  std::string tipPrefix_ = "showDev";

  ConnectState state_ = ConnectState::Idle;
  uint64_t token_ = 0;
  krlink::DevicePtr chosenDevice_;
  LoginType loginType_ = LoginType::List;
  std::string typedText_;  // the IP/PIN field's text of a typed attempt
  bool fromHistoryPage_ = false;
  bool automatic_ = false;
  bool pinRetried_ = false;
  std::function<void(const std::string&)> passwordCallback_;
  std::optional<krlink::PinCode> pinCode_;
  std::unique_ptr<ConnectedScreen> screen_;
  foundation::Observation connectObservation_;
  foundation::Observation disconnectObservation_;
};

}  // namespace korvia
