/*
 * Takes a chosen receiver through the command channel, the server information and the password to
 * a current connection and its screen. An entry passes the lock-out gate, calls beginAttempt and
 * reaches adjustSockConfig, which opens the socket and waits for its notifications. tcpConnectSuc,
 * serverInfoReceived, getSevInfoSuc and connectActionForConfirm then follow one another, with
 * checkPwd before the last when the receiver wants a password. Each asynchronous step captures
 * token_ and compares it on return, so raising token_ is what cuts off answers still on their way.
 * Failures that count towards the lock-out go through showFailure.
 */
#include "connect/ConnectFlow.h"

#include <algorithm>
#include <cerrno>

#include "connect/ConnectFlowPresenter.h"
#include "connect/PasswordProtector.h"
#include "connect/ServerInfoReply.h"
#include "link/DataManage.h"
#include "link/DeviceFeatures.h"
#include "link/KRPinnedDeviceManager.h"
#include "link/KorviaGlobal.h"
#include "link/channel/KRDeviceTextCommand.h"
#include "link/channel/KRGlobalSocket.h"
#include "link/store/KRHistoryStore.h"
#include "platform/foundation/Log.h"
#include "platform/net/SocketError.h"
#include "services/LocalNetworkAccess.h"

namespace korvia {

using krlink::Device;
using krlink::DevicePtr;
using krlink::KorviaGlobal;
namespace features = krlink::DeviceFeatures;

const char* connectStateName(ConnectState state) {
  switch (state) {
    case ConnectState::Idle: return "idle";
    case ConnectState::OpeningChannel: return "opening channel";
    case ConnectState::AwaitingServerInfo: return "awaiting server information";
    case ConnectState::AwaitingPassword: return "awaiting password";
    case ConnectState::CheckingPassword: return "checking password";
    case ConnectState::Connected: return "connected";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "?";
}

namespace {

// Keeps empty parts, so the result has one part more than the text has dots: "a..b" gives "a", ""
// and "b", and empty text gives one empty part. The callers' tests for exactly four parts rely on
// this.
std::vector<std::string> splitDots(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

// The presenter is kept as a bare pointer, so it has to outlive the flow or be replaced through
// setPresenter first.
ConnectFlow::ConnectFlow(Environment environment, ConnectFlowPresenter& presenter)
    : env_(std::move(environment)), presenter_(&presenter) {}

// The channel observers capture this and the screen holds it as its delegate, so both ties are cut
// before the members go.
ConnectFlow::~ConnectFlow() {
  stopObservingChannel();
  if (screen_) screen_->setConnectSucceedDelegate(nullptr);
}

PasswordProtector& ConnectFlow::protector() const {
  return env_.protector ? *env_.protector : PasswordProtector::sharedProtector();
}

std::optional<std::string> ConnectFlow::mineIPAddress() const {
  return env_.mineIPAddress ? env_.mineIPAddress() : KorviaGlobal::getMineIPAddress();
}

// The last part is compared as text, so "01" and "11" do not match; the first three parts are not
// looked at.
bool ConnectFlow::isLastSegmentOneInIPAddress(const std::string& address) {
  auto parts = splitDots(address);
  return parts.size() == 4 && parts[3] == "1";
}

std::optional<std::string> ConnectFlow::subnetGatewayAddress(
    const std::optional<std::string>& own) {
  if (!own) return std::nullopt;
  auto parts = splitDots(*own);
  if (parts.size() != 4) return std::nullopt;
  std::string address = parts[0] + "." + parts[1] + "." + parts[2] + ".1";
  // The split above checks only the number of parts, so the rebuilt address is validated before it
  // is handed out. An own address ending in .7.42 gives one ending in .7.1.
  if (!KorviaGlobal::isValidIPAddress(address)) return std::nullopt;
  return address;
}

// Keys missing from the reply leave the Device's values as they were, except
// tvMirrorCrossNetworkMode, which falls back to false. A reply that can't be parsed changes
// nothing.
void ConnectFlow::applyServerInfo(Device& device, const std::string& replyText) {
  auto reply = ServerInfoReply::parse(replyText);
  if (!reply) return;
  if (reply->flavor && *reply->flavor == "quarn") {
    device.unSupportBYom = true;
    device.rxType = 1;
  }
  if (reply->name) device.mDevicename = *reply->name;
  if (reply->feature) device.mServer_features = static_cast<int64_t>(*reply->feature);
  if (reply->versionFeature) {
    KLOG_INFO("Show dev the server has versionFeature!!!");
    KorviaGlobal::setServerType(*reply->versionFeature);
  }
  device.tvMirrorCrossNetworkMode = reply->tvMirrorCrossNetworkMode.value_or(false);
}

// ---- gates and attempts ----

bool ConnectFlow::lockoutGate() {
  // The entries ask this before beginAttempt, so a locked one leaves token_ and the state of a
  // running attempt alone, though its tip is closed.
  if (!protector().isLocked()) return true;
  KLOG_INFO("count locked,please %.0f second try", protector().remainingLockoutTime());
  presenter_->closeConnectTip();
  presenter_->showLockoutWarning(protector().remainingLockoutTime());
  return false;
}

// The first refusal sets the flag itself and still returns false: that click only brings up the
// permission page, and the next one passes while the flag stays set.
bool ConnectFlow::localNetworkGate() {
  if (localNetworkAccessGranted()) return true;
  setLocalNetworkAccessGranted(true);
  presenter_->showLocalNetworkPermission();
  return false;
}

// Clears what the previous attempt left, so callers must set chosenDevice_, typedText_, automatic_
// and fromHistoryPage_ after this call, not before. chosenDevice_ itself is not reset here.
uint64_t ConnectFlow::beginAttempt(LoginType type) {
  if (automatic_ && autoListener_) {
    // A user-started attempt ends the automatic sequence, so its own failure is shown.
    automatic_ = false;
    autoListener_->autoConnectSuperseded();
  }
  automatic_ = false;
  // The observers go before the channel closes, so a disconnect notice caused by the closing is
  // not taken for a failed attempt.
  stopObservingChannel();
  closeChannel();
  presenter_->closeConnectTip();
  ++token_;
  loginType_ = type;
  fromHistoryPage_ = false;
  pinRetried_ = false;
  passwordCallback_ = nullptr;
  typedText_.clear();
  state_ = ConnectState::Idle;
  return token_;
}

// Leaves the channel open and keeps chosenDevice_ and typedText_; a caller that wants the channel
// closed does so itself.
void ConnectFlow::endAttempt() {
  ++token_;
  stopObservingChannel();
  passwordCallback_ = nullptr;
  automatic_ = false;
  if (state_ != ConnectState::Connected) state_ = ConnectState::Idle;
}

void ConnectFlow::closeChannel() { krlink::KRGlobalSocket::sharedInstance().disconnectTcp(); }

void ConnectFlow::stopObservingChannel() {
  connectObservation_.remove();
  disconnectObservation_.remove();
}

// ---- entries ----

void ConnectFlow::showDevice_connectButtonClickAction(const DevicePtr& listed) {
  // The second gate is not asked once the first has refused, so one click brings up at most one of
  // the two messages.
  if (!localNetworkGate() || !lockoutGate()) return;
  if (!listed) return;
  beginAttempt(LoginType::List);
  chosenDevice_ = listed;
  KLOG_INFO("LoginType_Default , select device to connect");
  if (!connectCheck()) endAttempt();
}

// Empty text only gets a tip, while malformed text counts as a failed attempt. A dot decides for
// the address road, even if packIpConnect then rejects the text.
void ConnectFlow::packIpOrPinConnect(const std::string& text) {
  presenter_->resignKeyboardFocus();
  if (!lockoutGate()) return;
  if (text.empty()) {
    presenter_->showInputEmptyTip();
    return;
  }
  if (!localNetworkGate()) return;
  if (KorviaGlobal::ifContainDot(text)) {
    beginAttempt(LoginType::Ip);
    typedText_ = text;
    packIpConnect(text);
  } else if (KorviaGlobal::ifEnterPinCountIsValid(text)) {
    beginAttempt(LoginType::Pin);
    // Needed beyond the conversion: getSevInfoSuc sends this text as the password, and
    // tcpconnectFailWithError looks at its length to decide on the retry.
    typedText_ = text;
    packPinConnect(text);
  } else {
    // Text that is neither address nor PIN still gets an attempt of its own, which ends a running
    // one before ipOrPinIsError reports the failure.
    beginAttempt(LoginType::Ip);
    ipOrPinIsError();
  }
}

void ConnectFlow::connectSuggestion(const DeviceInformation& item) {
  // Suggestions go through the lock-out like every other entry.
  if (!lockoutGate()) return;
  beginAttempt(LoginType::Ip);
  if (!KorviaGlobal::isValidIPAddress(item.deviceIP)) {
    ipOrPinIsError();
    return;
  }
  typedText_ = item.deviceIP;
  // Only the address is known so far. The name and the feature word come with the server
  // information, which is why typed attempts run connectCheck after the channel has opened.
  chosenDevice_ = std::make_shared<Device>();
  chosenDevice_->mHostIp = item.deviceIP;
  adjustSockConfig(item.deviceIP, true);
}

void ConnectFlow::connectOperator(const DevicePtr& device) {
  if (!lockoutGate()) return;
  if (!device) return;
  beginAttempt(LoginType::List);
  chosenDevice_ = device;
  // Read in connectActionForConfirm, which posts historyDeviceStopSearch when it is set.
  fromHistoryPage_ = true;
  if (!connectCheck()) endAttempt();
}

// withTip matters only on the address road. On the List road connectCheck derives the tip from
// automatic_, so none is shown.
void ConnectFlow::connectAutomatically(const DevicePtr& device, LoginType loginType, bool withTip) {
  if (!device || !lockoutGate()) return;
  beginAttempt(loginType);
  automatic_ = true;
  chosenDevice_ = device;
  if (loginType == LoginType::List) {
    if (!connectCheck()) endAttempt();
  } else {
    typedText_ = device->mHostIp;
    adjustSockConfig(device->mHostIp, withTip);
  }
}

// Also serves the PIN retry. It leaves token_, loginType_ and typedText_ alone, so a retried
// attempt is still a PIN attempt and can send the PIN as its password.
void ConnectFlow::packIpConnect(const std::string& address) {
  KLOG_INFO("show device view connect by ip:%s", address.c_str());
  closeChannel();
  if (!KorviaGlobal::isValidIPAddress(address)) {
    ipOrPinIsError();
    return;
  }
  chosenDevice_ = std::make_shared<Device>();
  chosenDevice_->mHostIp = address;
  adjustSockConfig(address, true);
}

void ConnectFlow::packPinConnect(const std::string& text) {
  loginType_ = LoginType::Pin;
  // The converter is built at the first PIN and kept, so initMaxComb runs once for each flow.
  if (!pinCode_) {
    pinCode_.emplace();
    pinCode_->initMaxComb();
  }
  std::optional<std::string> address;
  // Six characters are completed with this machine's own address; the other form is converted
  // without it.
  if (text.size() == 6) {
    address = pinCode_->sixNumberPinToIP(text, mineIPAddress());
    KLOG_INFO("sixPinToIp:%s", address ? address->c_str() : "(null)");
  } else {
    address = pinCode_->eightCharPinToIP(text);
    KLOG_INFO("eightPinToIp:%s", address ? address->c_str() : "(null)");
  }
  if (!address) {
    ipOrPinIsError();
    return;
  }
  chosenDevice_ = std::make_shared<Device>();
  chosenDevice_->mHostIp = *address;
  adjustSockConfig(*address, true);
}

// ---- the channel ----

void ConnectFlow::adjustSockConfig(const std::string& address, bool needCntTipWin) {
  auto* socket = krlink::KRGlobalSocket::sharedInstance().createSocketWithTimerOut(
      address, env_.commandPort, env_.connectTimeout);
  // No socket ends the attempt with the time-out window and does not count towards the lock-out.
  if (!socket) {
    // Saved because endAttempt clears automatic_. The listener is told last, when the attempt is
    // already closed.
    bool automatic = automatic_;
    presenter_->closeConnectTip();
    presenter_->showTimeoutWindow();
    endAttempt();
    if (automatic && autoListener_) autoListener_->autoConnectAbandoned();
    return;
  }
  state_ = ConnectState::OpeningChannel;
  uint64_t token = token_;
  auto& center = foundation::NotificationCenter::defaultCenter();
  stopObservingChannel();
  connectObservation_ =
      center.addObserver("TcpSocketdidConnectNotification",
                         [this, token](const foundation::Notification&) { tcpConnectSuc(token); });
  disconnectObservation_ = center.addObserver(
      "TcpSocketdidDisconnectNotification", [this, token](const foundation::Notification& n) {
        // A notice without an error object is passed on as an empty error, which
        // failureOfChannelError turns into Unreachable.
        const auto* error = n.objectAs<std::optional<foundation::Error>>();
        tcpconnectFailWithError(
            token, failureOfChannelError(error ? *error : std::optional<foundation::Error>{}));
      });
  // With the default prefix the identifier is "showDev_ByIpConnect", for PIN attempts as well.
  if (needCntTipWin) presenter_->showConnectTip(tipPrefix_ + "_ByIpConnect");
}

// Judges the receiver by its feature word and sets serverType: 1 for a Windows receiver, 0 for a
// professional one, refusal for the rest. True means only that the kind is accepted;
// adjustSockConfig may already have ended the attempt for want of a socket.
bool ConnectFlow::connectCheck() {
  if (!chosenDevice_) return false;
  int64_t word = chosenDevice_->mServer_features;
  KLOG_INFO("isWindowsVersion feature:%lld", static_cast<long long>(word));
  // Tested first, so a word with both bits set counts as a Windows receiver.
  if (features::has(word, features::kWindowsReceiver)) {
    chosenDevice_->serverType = 1;
    // A listed receiver is judged before its channel is opened, so this opens it. A typed one
    // arrives from serverInfoReceived with the channel already open.
    if (loginType_ == LoginType::List) adjustSockConfig(chosenDevice_->mHostIp, !automatic_);
    return true;
  }
  KLOG_INFO(" isTVversion feature:%lld", static_cast<long long>(word));
  if (!features::has(word, features::kProfessional)) {
    presenter_->closeConnectTip();
    presenter_->showTvRefusal(chosenDevice_->mDevicename);
    return false;
  }
  if (loginType_ == LoginType::List) adjustSockConfig(chosenDevice_->mHostIp, !automatic_);
  chosenDevice_->serverType = 0;
  return true;
}

void ConnectFlow::tcpConnectSuc(uint64_t token) {
  if (token != token_) return;
  if (automatic_) {
    KLOG_INFO("[pinned] auto connect tcp success");
    // From here a failure is shown to the user as in any other attempt, and autoConnectStepFailed
    // is no longer called for it.
    automatic_ = false;
    if (autoListener_) autoListener_->autoConnectChannelConnected();
  }
  // The connecting phase is over; a later disconnect notice must not run tcpconnectFailWithError,
  // which would report a receiver that could not be reached.
  stopObservingChannel();
  KorviaGlobal::setTovyAtvVersion(0);
  state_ = ConnectState::AwaitingServerInfo;
  krlink::KRDeviceTextCommand::getServerInfo(
      [this, token](const std::optional<foundation::Error>& error,
                    const std::optional<std::string>& reply) {
        serverInfoReceived(token, error, reply);
      });
}

// Domain and code must both match, since the same number can mean something else in another
// domain.
ConnectFailure ConnectFlow::failureOfChannelError(const std::optional<foundation::Error>& error) {
  if (error && error->domain == net::kPosixErrorDomain && error->code == ECONNREFUSED)
    return ConnectFailure::Refused;
  return ConnectFailure::Unreachable;
}

// The first case that fits wins: stale token, automatic attempt, pages not showing, PIN retry,
// visible failure. Only the last one counts towards the lock-out.
void ConnectFlow::tcpconnectFailWithError(uint64_t token, ConnectFailure reason) {
  if (token != token_) return;
  stopObservingChannel();
  if (automatic_) {
    KLOG_INFO("[pinned] auto connect step failed");
    presenter_->closeConnectTip();
    endAttempt();
    // endAttempt has already cleared automatic_, so the listener can start its next attempt from
    // inside this call without beginAttempt reporting the sequence as superseded.
    if (autoListener_) autoListener_->autoConnectStepFailed();
    return;
  }
  if (!presenter_->isShowingPages()) {
    KLOG_INFO("here enter ShowDeviceView_AsyncSocket disconnect not in show device view");
    presenter_->closeConnectTip();
    endAttempt();
    return;
  }
  // A 6-digit PIN only carries the last two parts of the address; the receiver may instead
  // sit at the own subnet's ".1". Tried once, quietly.
  if (loginType_ == LoginType::Pin && typedText_.size() == 6 && !pinRetried_ && chosenDevice_ &&
      !isLastSegmentOneInIPAddress(chosenDevice_->mHostIp)) {
    // Set before the retry, so a second failure falls through to ipOrPinIsError instead of
    // looping.
    pinRetried_ = true;
    auto retry = subnetGatewayAddress(mineIPAddress());
    if (retry) {
      KLOG_INFO("pin connect failed, retry at %s", retry->c_str());
      packIpConnect(*retry);
      return;
    }
  }
  ipOrPinIsError(reason);
}

void ConnectFlow::serverInfoReceived(uint64_t token, const std::optional<foundation::Error>& error,
                                     const std::optional<std::string>& reply) {
  if (token != token_) return;
  // applyServerInfo sets the type only if the reply carries versionFeature, so the value of an
  // earlier receiver has to be cleared first.
  KorviaGlobal::setServerType(-1);
  std::optional<ServerInfoReply> parsed;
  if (!error && reply) parsed = ServerInfoReply::parse(*reply);
  if (!parsed) {
    // Without the receiver's own information its kind can't be decided: end with the time-out
    // window rather than taking absent data as a refusal or as an answer.
    KLOG_WARN("server information missing or unreadable, connection given up");
    stopObservingChannel();
    closeChannel();
    presenter_->closeConnectTip();
    presenter_->showTimeoutWindow();
    endAttempt();
    return;
  }
  applyServerInfo(*chosenDevice_, *reply);
  // A word from discovery may have been read sign-extended; the flow keeps the 32 bits.
  chosenDevice_->mServer_features =
      static_cast<int64_t>(static_cast<uint32_t>(chosenDevice_->mServer_features));
  // Must follow applyServerInfo, which sets tvMirrorCrossNetworkMode. The result is true only if
  // the receiver offers the mode and the two addresses are not in the same subnet.
  chosenDevice_->isCrossNetworkMode =
      chosenDevice_->tvMirrorCrossNetworkMode &&
      !(env_.isSameSubnet ? env_.isSameSubnet(mineIPAddress().value_or(""), chosenDevice_->mHostIp)
                          : KorviaGlobal::isSameSubnetWithIP(mineIPAddress().value_or(""),
                                                             chosenDevice_->mHostIp));
  // Typed attempts learn the receiver's kind only now. A listed one was judged by its discovery
  // word before the channel opened and is not judged again.
  if (loginType_ != LoginType::List) {
    if (!connectCheck()) {
      endAttempt();
      return;
    }
  } else if (screen_) {
    // This is still the screen of an earlier connection; the new one is made in
    // connectActionForConfirm.
    screen_->updateUIForServerType();
  }
  getSevInfoSuc();
}

void ConnectFlow::getSevInfoSuc() {
  // The password window and the history use this name, so an empty one gets its placeholder before
  // either.
  if (chosenDevice_->mDevicename.empty()) chosenDevice_->mDevicename = "unKnow";
  if (features::has(chosenDevice_->mServer_features, features::kPasswordRequired)) {
    if (loginType_ == LoginType::Pin) {
      checkPwd(typedText_);  // the PIN is the password; no window
    } else {
      inputPswAndCheck();
    }
    return;
  }
  // Empties what an earlier connection may have left on the same Device.
  chosenDevice_->pwd.clear();
  presenter_->clearIpTextField();
  typedText_.clear();
  connectActionForConfirm();
}

void ConnectFlow::inputPswAndCheck() {
  presenter_->closeConnectTip();
  state_ = ConnectState::AwaitingPassword;
  uint64_t token = token_;
  // Stored as well as handed to the window, so reEnterAfterRefusedPassword can use it again. A
  // refused password does not raise token_, so the check inside still passes then.
  passwordCallback_ = [this, token](const std::string& password) {
    if (token != token_) return;
    checkPwd(password);
  };
  presenter_->showPasswordWindow(chosenDevice_->mDevicename, passwordCallback_);
}

void ConnectFlow::checkPwd(const std::string& password) {
  state_ = ConnectState::CheckingPassword;
  uint64_t token = token_;
  krlink::KRDeviceTextCommand::checkDevPwd(
      password, [this, token](const std::optional<foundation::Error>& error, bool passed) {
        if (token != token_) return;
        if (passed && !error) {
          presenter_->clearIpTextField();
          typedText_.clear();
          connectActionForConfirm();
          return;
        }
        // Refused, failed, timed out or answered in a form no rule knows: the attempt ends
        // as a failure. The channel stays open for a re-enter.
        presenter_->resignKeyboardFocus();
        presenter_->closeConnectTip();
        // Set directly rather than through endAttempt, which would raise token_ and drop
        // passwordCallback_; the re-enter needs both unchanged.
        state_ = ConnectState::Idle;
        // No answer to the password in time (the receiver was reached: the channel is open)
        // is not the receiver being out of reach.
        const bool unanswered = error && error->domain == "timeOut" && error->code == 102;
        // Without an error the receiver did answer, so passed was false and the password was
        // wrong.
        showFailure("pinCheckFail", !error       ? ConnectFailure::WrongPassword
                                    : unanswered ? ConnectFailure::NoAnswer
                                                 : ConnectFailure::Unreachable);
      });
}

// For failures before the password step. The default reason fits text that gives no address; the
// channel's failures pass their own.
void ConnectFlow::ipOrPinIsError(ConnectFailure reason) {
  presenter_->resignKeyboardFocus();
  presenter_->closeConnectTip();
  showFailure("ipOrPinConnect", reason);
  KorviaGlobal::setIsConnectByPin(false);
  KorviaGlobal::setConnectPin(std::nullopt);
  KorviaGlobal::setIsConnectByIp(false);
  // The password callback of a refused password stays for the re-enter button; nothing else.
  endAttempt();
}

void ConnectFlow::showFailure(const std::string& identifier, ConnectFailure reason) {
  presenter_->showFailureWindow(identifier);
  // Every failure counts towards the lock-out, whatever failed; the window says what and how
  // many attempts are left.
  protector().recordFailedAttempt();
  // Read after recordFailedAttempt, so this failure is included: with a maximum of 5 and
  // failedAttempts() now at 3, the window says 2. The clamp keeps the number from going below 0.
  presenter_->showFailureReason(
      reason, std::max<int64_t>(0, protector().maxAttempts() - protector().failedAttempts()));
  KLOG_INFO("pwd error, remain count: %lld",
            static_cast<long long>(protector().maxAttempts() - protector().failedAttempts()));
}

// Continues the same attempt without beginAttempt, so the channel, token_ and chosenDevice_ stay.
// After a PIN attempt it does nothing, because only inputPswAndCheck sets passwordCallback_.
void ConnectFlow::reEnterAfterRefusedPassword() {
  if (!passwordCallback_ || !chosenDevice_) return;
  // The refusal just shown may itself have brought on the lock-out, so it is tested again here.
  if (protector().isLocked()) {
    KLOG_INFO("count locked,please %.0f second try", protector().remainingLockoutTime());
    presenter_->showLockoutWarning(protector().remainingLockoutTime());
    return;
  }
  KorviaGlobal::setIsConnectByIp(false);
  KorviaGlobal::setIsConnectByPin(false);
  state_ = ConnectState::AwaitingPassword;
  presenter_->showPasswordWindow(chosenDevice_->mDevicename, passwordCallback_);
}

void ConnectFlow::connectActionForConfirm() {
  presenter_->closeConnectTip();
  DevicePtr device = chosenDevice_;
  features::applyAtConnect(*device, device->mServer_features);
  KLOG_INFO(device->haveHostModel ? "----moderator mode" : "----no moderator mode");
  auto& data = krlink::DataManage::sharedDataManage();
  // The connection object of this receiver; the screen, the session services and the cast
  // pipeline take it from here.
  auto connection = krlink::ReceiverConnection::make(device);
  // Must come before setCurrentConnection; afterwards currentConnection() would be the new object,
  // and the old one's values would not be carried over.
  connection->carryOverFrom(*data.currentConnection());
  data.setCurrentConnection(connection);
  presenter_->hideConnectionLost();
  device->hardCodeState = 1;
  device->isConnect = true;
  krlink::KRPinnedDeviceManager::shared().updatePinnedDeviceFromConnectedDevice(device);
  krlink::KRGlobalSocket::sharedInstance().setHaveBackDevlist(false);
  bool typed = loginType_ != LoginType::List;
  bool fromHistory = fromHistoryPage_;
  // The attempt is over; nothing of it may fire any more.
  ++token_;
  stopObservingChannel();
  passwordCallback_ = nullptr;
  automatic_ = false;
  state_ = ConnectState::Connected;
  // Receivers from the list or the history page both use LoginType::List and are not recorded
  // here.
  if (typed) krlink::KRHistoryStore::recordTypedConnection(device->mDevicename, device->mHostIp);
  if (env_.screenFactory) {
    // The old screen is detached before it is replaced, so nothing it still reports can reach
    // disConnectOperator and end the new connection.
    if (screen_) screen_->setConnectSucceedDelegate(nullptr);
    screen_ = env_.screenFactory->makeConnectSucceedViewController(connection);
  }
  if (screen_) {
    presenter_->presentConnectedScreen(*screen_, kConnectedScreenWidth, kConnectedScreenHeight);
  }
  KLOG_INFO("<connectActionForConfirm> change view");
  if (fromHistory) foundation::NotificationCenter::defaultCenter().post("historyDeviceStopSearch");
  // The list page's own search goes on under the history page, so it stops on either road: while
  // connected only the picker's search runs, and the list page acts on no result.
  if (env_.stopDeviceSearch) env_.stopDeviceSearch();
  // Set only after the screen is presented, when state_ and the current connection are in place
  // for disConnectOperator.
  if (screen_) screen_->setConnectSucceedDelegate(this);
  // Only a completed connection clears the count here, so failures add up across attempts,
  // whichever entry they came from.
  protector().resetFailedAttempts();
  KLOG_INFO("connect success, reset failed attempts");
}

// ---- cancel and the way back ----

void ConnectFlow::showDev_cancelButtonClickOperator(bool byIp) {
  // byIp only chooses the word in the log; both kinds are cancelled alike.
  KLOG_INFO("connect cancelled (%s attempt)", byIp ? "address" : "PIN");
  cancelConnect_resetValue();
}

void ConnectFlow::passwordWindowCancelled() {
  if (state_ == ConnectState::Connected) return;
  cancelConnect_resetValue();
}

void ConnectFlow::cancelConnect_resetValue() {
  // A Cancel that arrives late must not close the channel of a live connection.
  if (state_ == ConnectState::Connected) return;
  // Ended before the channel closes, so the closing is not reported as a failure and nothing is
  // counted.
  endAttempt();
  closeChannel();
  presenter_->closeConnectTip();
  presenter_->hideInputEmptyTip();
}

void ConnectFlow::disConnectOperator() {
  KorviaGlobal::setSharedFilePath(std::string());
  auto& data = krlink::DataManage::sharedDataManage();
  auto connection = data.currentConnection();
  // The session state and the receiver are read now, because the current connection is replaced by
  // an empty one below.
  bool lost = connection->sessionState() == krlink::SessionState::Lost;
  DevicePtr device = connection->receiver();
  if (!device) device = chosenDevice_;
  if (chosenDevice_) chosenDevice_->isConnect = false;
  KorviaGlobal::setServerType(-1);
  presenter_->hideInputEmptyTip();
  // Until the next connection, what this computer shares from is kept by an empty one.
  auto none = krlink::ReceiverConnection::make(nullptr);
  none->carryOverFrom(*connection);
  data.setCurrentConnection(none);
  // screen_ stays in place: this call comes through that screen's delegate, and the next
  // connection replaces it.
  state_ = ConnectState::Idle;
  if (device) krlink::KRHistoryStore::recordConnectionEnd(device->mDevicename, device->mHostIp);
  // The pages return first, so the lost-connection notice has somewhere to appear.
  if (env_.returnToPages) env_.returnToPages();
  // A connection the link gave up on is said so on the pages, not dropped without a word.
  if (lost) presenter_->showConnectionLost(device ? device->mDevicename : std::string());
}

// Only passes the notice on; the connection is taken down in disConnectOperator.
void ConnectFlow::receiverEndedConnection(const std::string& receiverName) {
  presenter_->showReceiverEndedConnection(receiverName);
}

void ConnectFlow::sharingEndedNotAnswering() { presenter_->showSharingEndedNotAnswering(); }

}  // namespace korvia
