#include "session/ConnectedSession.h"

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "link/DataManage.h"
#include "link/KRPinnedDeviceManager.h"
#include "link/KorviaGlobal.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KRDeviceTextCommand.h"
#include "link/channel/KRGlobalSocket.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/JsonNumber.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "session/DirectCastHeartbeat.h"
#include "session/SessionRules.h"

namespace session {

namespace {
std::atomic<int> gLiveSessions{0};
// Counts set-ups in the process, so a delayed close of an older session never touches the
// channel a newer one opened.
std::atomic<uint64_t> gSessionGeneration{0};

krlink::ConnectManage& jsonChannel() { return krlink::ConnectManage::sharedConnectManage(); }

// An integer carried by a notification object, in whichever integer form the poster used.
std::optional<int64_t> integerObject(const std::any& object) {
  if (auto* v = std::any_cast<int64_t>(&object)) return *v;
  if (auto* v = std::any_cast<int32_t>(&object)) return *v;
  if (auto* j = std::any_cast<nlohmann::json>(&object)) return foundation::checkedInteger(*j);
  return std::nullopt;
}

std::string inviterName(const std::any& object) {
  if (auto* s = std::any_cast<std::string>(&object)) return *s;
  if (auto* j = std::any_cast<nlohmann::json>(&object)) {
    if (j->is_string()) return j->get<std::string>();
    if (j->is_null()) return {};
    return j->dump();
  }
  return {};
}
}  // namespace

SessionServices& SessionServices::completed() {
  if (!sharing) sharing = std::make_shared<SharingControl>();
  if (!preview) preview = std::make_shared<PreviewControl>();
  if (!roomDevices) roomDevices = std::make_shared<RoomDevices>();
  if (!diagnosis) diagnosis = std::make_shared<NetworkDiagnosis>();
  if (!files) files = std::make_shared<FileSharing>();
  return *this;
}

ConnectedSession::ConnectedSession(SessionServices services, SessionView* view,
                                   krlink::ReceiverConnectionPtr connection)
    : services_(std::move(services.completed())), view_(view), connection_(std::move(connection)) {
  static SessionView noView;
  if (!view_) view_ = &noView;
  ++gLiveSessions;
}

ConnectedSession::~ConnectedSession() {
  // A session dropped without a teardown still stops everything that could call it.
  observations_.clear();
  stateObservation_.reset();
  if (giveUpTimer_) giveUpTimer_->invalidate();
  stopRequestInteractionTipWindowTimer();
  if (directCast_) directCast_->close();
  --gLiveSessions;
}

int ConnectedSession::liveCount() { return gLiveSessions.load(); }

bool ConnectedSession::isMirroring() const { return services_.sharing->isMirroring(); }

void ConnectedSession::setUp() {
  generation_ = ++gSessionGeneration;
  if (!connection_) connection_ = krlink::DataManage::sharedDataManage().currentConnection();
  if (!connection_->receiver()) {
    connection_ = krlink::ReceiverConnection::make(std::make_shared<krlink::Device>());
  }
  device_ = connection_->receiver();
  enter(Phase::Live);
  initValue();
  initListen();

  const bool moderated = connection_->moderated();
  // What the record holds of a moderated receiver's rules is not this connection's until the
  // receiver tells them: the moderated presses wait for that.
  device_->stateAwaited = moderated;
  watchLink();
  krlink::KorviaGlobal::setIsSupportMasterCon(moderated);
  if (moderated) {
    KLOG_INFO("this server support masterControl!");
    jsonChannel().setRemoveReConnect(false);
    jsonChannel().CreateSocket(device_->mHostIp, device_->heart_beatPort);
    jsonChannel().startChectACK();
  }
  if (krlink::KorviaGlobal::getTovyAtvVersion() == 0) {
    std::weak_ptr<int> life = life_;
    DirectCastHeartbeat::Hooks hooks;
    hooks.isSharing = [sharing = services_.sharing] { return sharing->isMirroring(); };
    hooks.onCommand = [this, life](int64_t command) {
      if (life.lock()) directCastCommand(command);
    };
    if (!moderated) {
      // Without the JSON channel this is the only regular exchange with the receiver.
      hooks.onSilent = [this, life](double secondsSilent) {
        if (life.lock()) receiverFellSilent(secondsSilent);
      };
      hooks.onAnswering = [this, life] {
        if (life.lock()) receiverAnswersAgain();
      };
    }
    directCast_ =
        DirectCastHeartbeat::create(device_->mHostIp, services_.directCastPort, std::move(hooks));
    directCast_->start();
  }
  if (!device_->mHostIp.empty()) services_.diagnosis->startMonitoringHost(device_->mHostIp);
  services_.files->initHttpServer();
  device_->waitStaus = 0;
  view_->bringMainWindowToFront();
  view_->updateUIForServerType();
}

void ConnectedSession::initValue() {
  krlink::KorviaGlobal::setSharedFilePath(std::string());
  if (!device_->unSupportBYom) services_.roomDevices->startBYOM(device_->mHostIp);
}

void ConnectedSession::observe(const std::string& name,
                               std::function<void(const foundation::Notification&)> fn) {
  observations_.push_back(
      foundation::NotificationCenter::defaultCenter().addObserver(name, std::move(fn)));
}

void ConnectedSession::initListen() {
  observe("confirmInviteCast", [this](const auto&) { confirmInviteCast(); });
  observe("cancelInviteCast", [this](const auto&) { cancelInviteCast(); });
  observe("sendClientInformation", [this](const auto&) { sendClientInformation(); });
  observe("stopBeforeAppWillExit", [this](const auto&) { cast_disConnectOperator(); });
  observe("TVMirrorModeChange", [this](const auto&) { tvMirrorModelChange(); });
  observe("castModeChange", [this](const foundation::Notification& n) {
    if (auto value = integerObject(n.object)) castModelChange(*value);
  });
  observe("MultiScreenModelChange", [this](const auto&) { multiScreenChange(); });
  observe("castStatusChange", [this](const auto&) { castStatusChange(); });
  observe("mirrorControlChange", [this](const auto&) { mirrorControlChange(); });
  observe("replyClientInfo", [this](const auto&) { replyClientInfo(); });
  observe("reportInfo", [this](const auto&) { reportInfo(); });
  observe("DeviceOffline", [this](const foundation::Notification& n) {
    if (auto* error = n.objectAs<foundation::Error>()) disconnectByRx(error->code);
  });
  observe("NSWorkspaceWillSleepNotification", [this](const auto&) { receiveSleepNote(); });
  observe("NSWorkspaceDidWakeNotification", [this](const auto&) { receiveWakeNote(); });
  observe("inviteCast",
          [this](const foundation::Notification& n) { inviteCast(inviterName(n.object)); });
  // The receiver withdrew its invitation; handled on the next turn like its other messages.
  observe("cancelCastInvite", [this](const auto&) {
    std::weak_ptr<int> life = life_;
    foundation::DispatchQueue::main().async([this, life] {
      if (life.lock()) cancelCastInvite();
    });
  });
}

// ---- Whether the receiver answers ----

void ConnectedSession::watchLink() {
  std::weak_ptr<int> life = life_;
  stateObservation_ =
      connection_->observeSession([this, life](krlink::SessionState state, krlink::SessionEvent) {
        if (life.lock()) sessionStateChanged(state);
      });
  // A moderated receiver is judged by its JSON channel (the text channel may drop and come
  // back on its own while the receiver answers); any other by its text command channel.
  bool moderated = isSupportMasterControl();
  observe(moderated ? krlink::ConnectManage::kLinkDownNotification
                    : krlink::KRGlobalSocket::kLinkDownNotification,
          [this](const auto&) { linkEvent(krlink::SessionEvent::LinkDown); });
  observe(
      moderated ? krlink::ConnectManage::kAnsweringNotification : "TcpSocketdidConnectNotification",
      [this](const auto&) { linkEvent(krlink::SessionEvent::LinkRestored); });
  if (moderated) {
    observe("ackTimeOut", [this](const auto&) { linkEvent(krlink::SessionEvent::LinkSilent); });
  }
}

void ConnectedSession::linkEvent(krlink::SessionEvent event) {
  if (isTornDown()) return;
  connection_->apply(event);
}

void ConnectedSession::receiverFellSilent(double secondsSilent) {
  if (isTornDown()) return;
  KLOG_INFO("the receiver has not answered the direct-cast heartbeat for %.1f seconds",
            secondsSilent);
  silentFor_ = secondsSilent;
  linkEvent(krlink::SessionEvent::LinkSilent);
}

void ConnectedSession::receiverAnswersAgain() {
  // Only the silence the heartbeat reported is ended by its answer; a closed channel is back
  // when it connects again.
  if (connection_->lastSessionEvent() == krlink::SessionEvent::LinkSilent) {
    linkEvent(krlink::SessionEvent::LinkRestored);
  }
}

void ConnectedSession::sessionStateChanged(krlink::SessionState state) {
  KLOG_INFO("connection to %s: %s", device_->mHostIp.c_str(),
            std::string(krlink::toString(state)).c_str());
  if (state != krlink::SessionState::Reconnecting && giveUpTimer_) {
    giveUpTimer_->invalidate();
    giveUpTimer_.reset();
  }
  if (state != krlink::SessionState::Reconnecting || isSupportMasterControl() || isTornDown()) {
    return;
  }
  // The same rule as the JSON channel's: a receiver silent for this long is given up. A silence
  // counts from the receiver's last answer, a dropped channel from the drop.
  double wait = krlink::channel::kOfflineSeconds;
  if (connection_->lastSessionEvent() == krlink::SessionEvent::LinkSilent) {
    wait = std::max(0.0, wait - silentFor_);
  }
  std::weak_ptr<int> life = life_;
  giveUpTimer_ = foundation::Timer::schedule(
      foundation::DispatchQueue::main(), foundation::seconds(wait), false, [this, life] {
        if (!life.lock() || isTornDown()) return;
        KLOG_INFO("the receiver did not answer for %.0f seconds, will disconnect",
                  krlink::channel::kOfflineSeconds);
        connection_->apply(krlink::SessionEvent::GivenUp);
        cast_disConnectOperator();
      });
}

// ---- The receiver's pushes ----

void ConnectedSession::sendClientInformation() { jsonChannel().sendSenderInfo(); }

void ConnectedSession::tvMirrorModelChange() {
  int32_t model = device_->mirrorModel;
  std::weak_ptr<int> life = life_;
  if (model == 2 && krlink::KorviaGlobal::getIsAnnotation()) {
    foundation::DispatchQueue::main().async(
        [] { foundation::NotificationCenter::defaultCenter().post("mirrorModeBecomeOnlyView"); });
  } else if (model == 0 && krlink::KorviaGlobal::getIsHostPreview() == 1) {
    foundation::DispatchQueue::main().async([this, life] {
      if (!life.lock() || isTornDown()) return;
      if (services_.preview->hasPortraitWindow()) services_.preview->closePortraitWindow();
      foundation::DispatchQueue::main().async([this, life] {
        if (!life.lock() || isTornDown()) return;
        view_->closeRequestWindow();
        view_->showWarn("Master_Forbid", "ConfirmButton", "cast_isIfp_forbid");
      });
    });
  }
}

void ConnectedSession::castModelChange(int64_t value) {
  if (device_->sendfileModel == 4 && device_->waitStaus == 1) services_.sharing->exitWaitingRoom();
  device_->sendfileModel = static_cast<int32_t>(value);
}

void ConnectedSession::multiScreenChange() {
  if (!isMirroring()) return;
  std::weak_ptr<int> life = life_;
  foundation::DispatchQueue::main().async([this, life] {
    if (!life.lock() || isTornDown()) return;
    services_.sharing->multiScreenChanged(device_->multiScreenModel);
  });
}

void ConnectedSession::castStatusChange() {
  std::weak_ptr<int> life = life_;
  foundation::DispatchQueue::main().async([this, life] {
    if (!life.lock() || isTornDown()) return;
    services_.sharing->castStatusChanged(device_->castStatus);
  });
  multiScreenChange();
}

void ConnectedSession::mirrorControlChange() {
  std::weak_ptr<int> life = life_;
  int64_t control = device_->mirrorControl;
  int64_t preview = krlink::KorviaGlobal::getIsHostPreview();
  if (control == 1) {
    if (preview != 0 || services_.preview->previewEndedRecently() || isNeedEnterPreview()) return;
    foundation::DispatchQueue::main().async([this, life] {
      if (!life.lock() || isTornDown()) return;
      receiverPreview_ = ReceiverPreview::WaitingForMainWindow;
      if (isMirroring()) {
        // The preview starts once the main window is key again (mainWindowDidBecomeKey).
        services_.sharing->stopForMirrorControl();
      } else {
        services_.preview->startIfpOperator(2);
        receiverPreview_ = ReceiverPreview::None;
      }
    });
  } else if (control == 0) {
    if (preview <= 0 || services_.preview->previewStartedRecently()) return;
    foundation::DispatchQueue::main().async([this, life] {
      if (!life.lock() || isTornDown()) return;
      if (services_.preview->hasPortraitWindow()) services_.preview->closePortraitWindow();
    });
  }
}

// The receiver may send its information as often as it likes. What the screen shows is read
// from the record when the queued update runs, so one queued update covers every message that
// came before it runs.
void ConnectedSession::replyClientInfo() {
  if (clientInfoQueued_) return;
  clientInfoQueued_ = true;
  std::weak_ptr<int> life = life_;
  foundation::DispatchQueue::main().async([this, life] {
    if (!life.lock()) return;
    clientInfoQueued_ = false;
    if (isTornDown()) return;
    view_->receiverNameChanged(device_->mDevicename);
    services_.sharing->receiverNameChanged(device_->mDevicename);
    krlink::KRPinnedDeviceManager::shared().updatePinnedDeviceFromConnectedDevice(device_);
    view_->setPreviewButtonHidden(device_->unnSupportMirror);
  });
}

void ConnectedSession::reportInfo() {
  if (reportInfoQueued_) return;
  reportInfoQueued_ = true;
  std::weak_ptr<int> life = life_;
  foundation::DispatchQueue::main().async([this, life] {
    if (!life.lock()) return;
    reportInfoQueued_ = false;
    if (isTornDown()) return;
    view_->receiverNameChanged(device_->mDevicename);
    services_.sharing->receiverNameChanged(device_->mDevicename);
    krlink::KRPinnedDeviceManager::shared().updatePinnedDeviceFromConnectedDevice(device_);
    services_.preview->serverRotationChanged(device_->serverRotation);
  });
}

void ConnectedSession::disconnectByRx(int64_t code) {
  auto reason = rules::offlineReason(code);
  if (reason == rules::OfflineReason::None) return;
  // The receiver that ended the connection gets no leave message.
  bool byReceiver = reason == rules::OfflineReason::ByReceiver;
  if (byReceiver && phase_ == Phase::Live) enter(Phase::EndingByReceiver);
  std::weak_ptr<int> life = life_;
  foundation::DispatchQueue::main().async([this, life, byReceiver] {
    if (!life.lock()) return;
    // Taken before the teardown: the hand-back may let the list page drop this session.
    const bool told = byReceiver && !isTornDown();
    ConnectSucceedOperator* listPage = delegate_;
    const std::string name = device_ ? device_->mDevicename : std::string();
    if (!isTornDown()) {
      connection_->apply(byReceiver ? krlink::SessionEvent::EndedByReceiver
                                    : krlink::SessionEvent::GivenUp);
    }
    cast_disConnectOperator();
    if (told && listPage) listPage->receiverEndedConnection(name);
  });
}

void ConnectedSession::receiveSleepNote() {
  KLOG_INFO("receiveSleepNote: %s", "NSWorkspaceWillSleepNotification");
  services_.sharing->stopSharing();
}

void ConnectedSession::receiveWakeNote() {
  KLOG_INFO("receiveWakeNote: %s", "NSWorkspaceDidWakeNotification");
}

void ConnectedSession::mainWindowDidBecomeKey() {
  if (!isNeedEnterPreview() || isTornDown()) return;
  std::weak_ptr<int> life = life_;
  foundation::DispatchQueue::main().asyncAfter(foundation::seconds(kEnterPreviewDelay),
                                               [this, life] {
                                                 if (!life.lock() || isTornDown()) return;
                                                 enterMirrorControl();
                                               });
}

void ConnectedSession::enterMirrorControl() {
  services_.preview->startIfpOperator(2);
  receiverPreview_ = ReceiverPreview::None;
}

// ---- Direct-cast commands ----

void ConnectedSession::directCastCommand(int64_t command) {
  if (isTornDown()) return;
  switch (rules::directCastAction(command, isMirroring(), services_.sharing->isStarting())) {
    case rules::DirectCastAction::StartSharing: services_.sharing->startSharing(); break;
    case rules::DirectCastAction::StopSharing: services_.sharing->stopSharing(); break;
    case rules::DirectCastAction::None: break;
  }
}

// ---- Invitations ----

void ConnectedSession::inviteCast(const std::string& name) {
  if (isTornDown()) return;
  if (!services_.sharing->screenRecordingGranted()) {
    jsonChannel().AcceptedCast(0);
    return;
  }
  auto autoAccept = foundation::UserDefaults::standard().stringForKey("KorviaMacClientAutoAccept");
  // The menu set-up writes "true" when the key is absent, so absent means accept.
  if (!autoAccept || *autoAccept == "true") {
    jsonChannel().AcceptedCast(1);
    confirmInviteCast();
    return;
  }
  if (*autoAccept != "false") return;
  view_->closeWarnWindow();
  view_->showInvitation(name);
  stopRequestInteractionTipWindowTimer();
  std::weak_ptr<int> life = life_;
  requestInteractionTipWindowTimer_ =
      foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                  foundation::seconds(kInteractionSeconds), false, [this, life] {
                                    if (life.lock()) closeRequestInteractionTipWindow();
                                  });
}

void ConnectedSession::closeRequestInteractionTipWindow() {
  requestInteractionTipWindowTimer_.reset();
  if (!view_->isInvitationShowing()) return;
  view_->closeRequestWindow();
  if (!isMirroring() && !services_.sharing->isStarting()) jsonChannel().AcceptedCast(2);
}

void ConnectedSession::confirmInviteCast() {
  if (isTornDown()) return;
  shareOrigin_ = ShareOrigin::Invitation;
  stopRequestInteractionTipWindowTimer();
  if (services_.preview->isMirrorActiveUIVisible()) services_.preview->endMirrorActiveUI();
  if (services_.preview->hasPortraitWindow()) services_.preview->closePortraitWindow();
  // An accepted invitation starts sharing only from idle; it never stops a running share.
  if (!isMirroring() && !services_.sharing->isStarting()) services_.sharing->startSharing();
}

void ConnectedSession::cancelInviteCast() { stopRequestInteractionTipWindowTimer(); }

void ConnectedSession::cancelCastInvite() {
  if (isTornDown() || !view_->isInvitationShowing()) return;
  view_->closeRequestWindow();
  stopRequestInteractionTipWindowTimer();
}

bool ConnectedSession::invitationTimerRunning() const {
  return requestInteractionTipWindowTimer_ && requestInteractionTipWindowTimer_->isValid();
}

void ConnectedSession::stopRequestInteractionTipWindowTimer() {
  if (requestInteractionTipWindowTimer_) requestInteractionTipWindowTimer_->invalidate();
  requestInteractionTipWindowTimer_.reset();
}

// ---- Disconnect ----

void ConnectedSession::disconnectButtonClickAction() {
  KLOG_INFO("click disconnect device btn !!");
  shareOrigin_ = ShareOrigin::ThisComputer;
  view_->closeRequestWindow();
  view_->closeWarnWindow();
  cast_disConnectOperator();
}

void ConnectedSession::cast_disConnectOperator() {
  // One teardown per session: a second trigger (the receiver's goodbye racing the user's
  // button, quitting after a disconnect) finds nothing left to do.
  if (isTornDown()) return;
  // A share that ended, or ends now, because the receiver stopped answering is said on the page
  // the user lands on: the connection was given up with the share still running (or starting
  // again), or the page's own word on it was not read yet (it closes below).
  const bool lost = connection_ && connection_->sessionState() == krlink::SessionState::Lost;
  const bool shareEndedUnanswered =
      (lost && (services_.sharing->isCast() || services_.sharing->isRecasting())) ||
      view_->visibleWarnIdentifier() == rules::kShareEndedNotAnsweringWarning;
  // Ended from this side unless the receiver or the link ended it first.
  if (connection_) connection_->apply(krlink::SessionEvent::EndedHere);
  const bool initiative = isIniativeDisconnect();
  enter(Phase::TornDown);
  observations_.clear();
  if (giveUpTimer_) giveUpTimer_->invalidate();
  giveUpTimer_.reset();

  // The search this connection's screen started for the picker of further receivers; the list
  // page starts its own on the way back.
  view_->stopPickerSearch();
  if (device_) device_->isConnect = false;
  view_->bringMainWindowToFront();
  view_->hideToasts();
  view_->closeRequestWindow();
  view_->closeWarnWindow();
  view_->closePermissionWindow();
  view_->closeReconnectingWindow();
  stopRequestInteractionTipWindowTimer();
  services_.sharing->stopModeratorRequestTimer();
  services_.diagnosis->stopMonitoring();
  services_.diagnosis->resetDiagnosis();
  services_.diagnosis->dismissWindowIfNeeded();
  // The heartbeat's socket goes with the session: nothing of it may act on a later one.
  if (directCast_) directCast_->close();

  auto bye = rules::goodbyes(krlink::KorviaGlobal::getIsSupportMasterCon(), initiative);
  if (bye.textByeBye) krlink::KRDeviceTextCommand::sayByeBye();
  krlink::KorviaGlobal::setIsSupportMasterCon(false);
  if (bye.jsonLeave) krlink::ConnectManage::sayWillDisconnect();

  if (isMirroring()) {
    KLOG_INFO("enter cast_disConnectOperator to stop mirror....");
    services_.sharing->stopForDisconnect();
  }
  services_.sharing->endRecasting();
  view_->closeLogWindow();
  if (shareEndedUnanswered && delegate_) delegate_->sharingEndedNotAnswering();
  connectSucced_disconnect();

  // The goodbyes are written; the channels close a moment later, unless a newer session has
  // opened its own by then.
  uint64_t generation = generation_;
  std::string host = device_ ? device_->mHostIp : std::string();
  foundation::DispatchQueue::main().asyncAfter(
      foundation::seconds(kChannelCloseDelay), [generation, host] {
        if (gSessionGeneration.load() != generation) return;
        KLOG_INFO("ConnectManage will disconnectTcp 3333");
        auto& text = krlink::KRGlobalSocket::sharedInstance();
        if (text.sevIP().empty() || text.sevIP() == host) text.disconnectTcp();
        jsonChannel().disconnectTcp();
      });
}

void ConnectedSession::connectSucced_disconnect() {
  if (services_.preview->hasPortraitWindow()) services_.preview->closePortraitWindow();
  services_.preview->endMirrorPermissionFlow();
  services_.preview->hideMirrorPermissionOverlay();
  krlink::KorviaGlobal::setIsHostPreview(0);
  view_->closeRequestWindow();
  view_->closeWarnWindow();
  KLOG_INFO("<connectSucced_disconnect> masterConWarnWindow close!");
  services_.diagnosis->stopMonitoring();
  services_.diagnosis->resetDiagnosis();
  services_.diagnosis->dismissWindowIfNeeded();
  jsonChannel().stopChectACK();
  view_->stopIgnoringWindowMouseEvents();
  services_.files->closeFilePanel();
  services_.roomDevices->closeBYOM(true, true);
  services_.roomDevices->quitBYOM();
  auto roomDevices = services_.roomDevices;
  foundation::DispatchQueue::main().asyncAfter(
      foundation::seconds(kRoomDeviceStopDelay), [roomDevices] {
        foundation::DispatchQueue::global().async([roomDevices] { roomDevices->stopBYOMPack(); });
      });
  handBack();
}

bool ConnectedSession::isSupportMasterControl() const {
  return (phase_ == Phase::Live || phase_ == Phase::EndingByReceiver) && connection_ &&
         connection_->moderated();
}

void ConnectedSession::enter(Phase phase) {
  if (phase <= phase_) return;
  phase_ = phase;
}

void ConnectedSession::handBack() {
  // Exactly one hand-back per session, whatever is on show: the list page records the history,
  // restarts discovery and switches the page once.
  if (phase_ == Phase::HandedBack) return;
  enter(Phase::HandedBack);
  if (delegate_) delegate_->disConnectOperator();
}

}  // namespace session
