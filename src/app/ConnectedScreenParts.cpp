/*
 * Builds the preview, room-device and network-diagnosis services of one connection, and links
 * remote-control questions to the shared permission window. makeConnectedScreenServices wires the
 * set: the returned services own the preview part, while the room devices only watch it. Attaching
 * a screen then creates the preview controls, and user actions are forwarded to them. The controls
 * get the moderator check as a callback, so a refused press can end in a warning or a request
 * instead of a preview. Where no room service or diagnosis window was injected, the shared one is
 * looked up at each use.
 */
#include "app/ConnectedScreenParts.h"

#include <QWidget>

#include "cast/remote/RemoteControlEnvironment.h"
#include "link/channel/ConnectManage.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "session/files/SessionFileSharing.h"
#include "shell/ApproveCamTipsWinController.h"
#include "shell/GetPermissionWindowController.h"

namespace korvia {

void installRemoteControlPrompt() {
  cast::RemoteControlEnvironment::setPermissionWindowPresenter(
      [](const cast::RemoteControlPermissionPrompt& prompt) {
        auto& window = GetPermissionWindowController::sharedGetPermissionWindow();
        window.showWindow();
        // Levels below 3 leave the window's level untouched; 3 and above float it.
        if (prompt.windowLevel >= 3) window.setLevel(ui::WindowLevel::Floating);
        window.askRemoteControl(prompt.receiverName, prompt.titleKey, prompt.textKey,
                                prompt.openButtonIdentifier, prompt.ask);
      });
  cast::RemoteControlEnvironment::setPermissionWindowWithdrawer([](uint64_t ask) {
    // A session may be let go off the main thread; the window lives on it.
    auto& main = foundation::DispatchQueue::main();
    // On the main thread the question is withdrawn before this returns. From elsewhere it is
    // queued with ask copied, so it needs nothing of the session that is ending.
    if (main.isMainThread())
      GetPermissionWindowController::withdrawShared(ask);
    else
      main.async([ask] { GetPermissionWindowController::withdrawShared(ask); });
  });
}

void removeRemoteControlPrompt() {
  cast::RemoteControlEnvironment::setPermissionWindowPresenter(nullptr);
  cast::RemoteControlEnvironment::setPermissionWindowWithdrawer(nullptr);
}

// roomDevices stays null here, which makes rooms() fall back to the shared service.
ConnectedPreviewParts::Deps ConnectedPreviewParts::live() {
  Deps deps;
  deps.env = preview::PreviewEnvironment::live();
  deps.requestCast = [](int64_t kind) {
    krlink::ConnectManage::sharedConnectManage().requestCast(kind);
  };
  deps.showApproveCamTip = [](QWidget* over) {
    auto& tip = ApproveCamTipsWinController::sharedApproveCamTipWindow();
    tip.showRelativeToWindow(over);
    tip.setLevel(ui::WindowLevel::Floating);
  };
  return deps;
}

ConnectedPreviewParts::ConnectedPreviewParts(Deps deps) : deps_(std::move(deps)) {}

// Resetting in the body, not leaving it to member destruction, lets the controls go while host_,
// deps_ and life_ still exist, since their callbacks reach back into this object. reset() also
// empties controls_ before deleting, so a forwarded call arriving meanwhile finds null.
ConnectedPreviewParts::~ConnectedPreviewParts() {
  // The controls clear the room devices' delegate as they go.
  controls_.reset();
}

roomdev::RoomDeviceService& ConnectedPreviewParts::rooms() {
  return deps_.roomDevices ? *deps_.roomDevices : roomdev::RoomDeviceService::shared();
}

// False means this press opens nothing, though a warning or a request may have gone out. Outside
// moderator mode the answer is true without looking at the receiver.
bool ConnectedPreviewParts::moderatorAllowsPreview() {
  if (!deps_.env.isModeratorMode || !deps_.env.isModeratorMode()) return true;
  // Pressed before the receiver told its rules: the whole press runs again once they are known.
  std::weak_ptr<int> life = life_;
  // A true answer means the host has kept the press. The callback may outlive this object, so it
  // checks life_ before touching it.
  if (host_.awaitReceiverRules &&
      host_.awaitReceiverRules(session::HeldPress::Preview, [this, life] {
        if (life.lock()) previewButtonClick();
      })) {
    return false;
  }
  krlink::DevicePtr device = deps_.env.currentReceiver ? deps_.env.currentReceiver() : nullptr;
  if (!device) return false;
  // Example: with mirrorModel 0 the request window closes and the warning shows; 1 and 2 pass; 3
  // passes only with veskoSafetyVer set, and otherwise sends a request. An unknown value is
  // refused silently.
  switch (device->mirrorModel) {
    case 0:
      if (host_.closeRequestWindow) host_.closeRequestWindow();
      if (host_.warn) host_.warn("Master_Forbid", "ConfirmButton", "cast_forbid");
      return false;
    case 1:
    case 2: return true;
    case 3:
      if (device->veskoSafetyVer) return true;
      // The moderator is asked; the approval starts the preview through the session.
      if (host_.requestPreview) {
        host_.requestPreview();
        return false;
      }
      // Reached only when the host offers no requestPreview: the request goes straight over the
      // channel.
      KLOG_INFO("CAST_REQ_TVMIRROR");
      if (deps_.requestCast) deps_.requestCast(9);
      if (host_.closeRequestWindow) host_.closeRequestWindow();
      return false;
    default: return false;
  }
}

void ConnectedPreviewParts::attachHost(const session::SessionHost& host) {
  host_ = host;
  preview::ConnectSucceedPreviewControls::Screen screen;
  // The view is asked for at each call, so the window is the one it is in at that moment; with no
  // view the answer is null.
  screen.window = [view = host.view]() -> QWidget* {
    QWidget* v = view ? view() : nullptr;
    return v ? v->window() : nullptr;
  };
  screen.panelHost = host.panelHost;
  screen.showPage = host.showPage;
  screen.isWarnWindowVisible = host.isWarnWindowVisible;
  screen.closeRequestWindow = host.closeRequestWindow;
  screen.creatWarnWindow = host.warn;
  screen.moderatorAllowsPreview = [this] { return moderatorAllowsPreview(); };
  screen.setByomButton = host.setByomButton;
  screen.setRoomMicrophoneWaits = host.setRoomMicrophoneWaits;
  // Copies screen.window because screen itself is moved into the controls below. Capturing this is
  // sound as the controls are owned here.
  screen.showApproveCamTip = [this, window = screen.window] {
    if (deps_.showApproveCamTip) deps_.showApproveCamTip(window());
  };
  controls_ = std::make_unique<preview::ConnectSucceedPreviewControls>(deps_.env, &rooms(),
                                                                       std::move(screen));
}

void ConnectedPreviewParts::previewButtonClick() {
  if (controls_) controls_->connectSucceed_ifpButtonClickAction();
}

void ConnectedPreviewParts::byomBtnClick() {
  if (controls_) controls_->byomBtnClickPack();
}

bool ConnectedPreviewParts::hasPortraitWindow() const {
  return controls_ && controls_->hasPortraitWindow();
}

void ConnectedPreviewParts::closePortraitWindow() {
  if (controls_) controls_->closePortraitWindow();
}

bool ConnectedPreviewParts::isMirrorActiveUIVisible() const {
  return controls_ && controls_->isMirrorActiveUIVisible();
}

void ConnectedPreviewParts::endMirrorActiveUI() {
  if (controls_) controls_->endMirrorActiveUI();
}

void ConnectedPreviewParts::startIfpOperator(int64_t type) {
  if (controls_) controls_->startIfpOperator(type);
}

void ConnectedPreviewParts::serverRotationChanged(int64_t rotation) {
  if (controls_) controls_->serverRotationChanged(rotation);
}

bool ConnectedPreviewParts::previewStartedRecently() const {
  return controls_ && controls_->previewStartedRecently();
}

bool ConnectedPreviewParts::previewEndedRecently() const {
  return controls_ && controls_->previewEndedRecently();
}

roomdev::RoomDeviceService& ConnectedRoomDevices::service() {
  return service_ ? *service_ : roomdev::RoomDeviceService::shared();
}

// The delegate is set before the start so that status raised during the start reaches the
// controls. If the preview is gone or no screen has attached, the devices start all the same and
// the delegate is left as it was.
void ConnectedRoomDevices::startBYOM(const std::string& receiverIp) {
  auto preview = preview_.lock();
  if (preview && preview->controls()) service().setDelegate(preview->controls());
  service().startBYOM(receiverIp);
}

// The camera is torn down before the service stops. preview_ is not touched, as this may run off
// the main thread.
void ConnectedRoomDevices::stopBYOMPack() {
  service().teardownCam();
  service().stopBYOM();
}

// The manager is bound once here, but a null window is kept as null and resolved on use.
ConnectedNetworkDiagnosis::ConnectedNetworkDiagnosis(KRNetworkDiagnosisManager* manager,
                                                     NetworkDiagnosisWindowController* window)
    : manager_(manager ? *manager : KRNetworkDiagnosisManager::shared()), window_(window) {}

ConnectedNetworkDiagnosis::~ConnectedNetworkDiagnosis() {
  auto& channel = krlink::ConnectManage::sharedConnectManage();
  // The channel would otherwise keep a pointer to this destroyed object. If A hooks in, then B,
  // A's end finds B as the sink and leaves it.
  if (channel.rttSink() == this) channel.setRttSink(nullptr);
}

void ConnectedNetworkDiagnosis::startMonitoringHost(const std::string& host) {
  // Hooked in before the measuring starts, so round trips are delivered from the beginning.
  // stopMonitoring does not undo this; the destructor does.
  krlink::ConnectManage::sharedConnectManage().setRttSink(this);
  manager_.startMonitoringHost(host);
}

void ConnectedNetworkDiagnosis::dismissWindowIfNeeded() { window().dismiss(); }

void ConnectedNetworkDiagnosis::showWindow(QWidget* over) { window().showRelativeToWindow(over); }

NetworkDiagnosisWindowController& ConnectedNetworkDiagnosis::window() {
  return window_ ? *window_ : NetworkDiagnosisWindowController::shared();
}

session::SessionServices makeConnectedScreenServices(ConnectedScreenDeps deps,
                                                     krlink::ReceiverConnectionPtr connection) {
  // Both callbacks hold a copy of connection and replace those deps came with; without a
  // connection, deps keeps its own.
  if (connection) {
    deps.files.currentDevice = [connection] { return connection->receiver(); };
    deps.preview.env.currentReceiver = [connection] { return connection->receiver(); };
  }
  session::SessionServices services;
  // Read before deps.preview is moved from, so that the room devices and the preview use the same
  // service.
  roomdev::RoomDeviceService* rooms = deps.preview.roomDevices;
  auto parts = std::make_shared<ConnectedPreviewParts>(std::move(deps.preview));
  services.roomDevices = std::make_shared<ConnectedRoomDevices>(rooms, parts);
  services.preview = parts;
  services.files = std::make_shared<session::SessionFileSharing>(std::move(deps.files));
  services.diagnosis = std::make_shared<ConnectedNetworkDiagnosis>();
  return services;
}

}  // namespace korvia
