#include "session/SharingController.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "cast/remote/RemoteControlEnvironment.h"
#include "cast/session/CastManager.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/ConnectManage.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/JsonNumber.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/system/PowerAssertions.h"
#include "session/MirrorPermissionOverlay.h"
#include "session/SessionRules.h"

namespace session {

namespace {

krlink::ConnectManage& sharingJsonChannel() { return krlink::ConnectManage::sharedConnectManage(); }

}  // namespace

PowerDisplaySleepLock::PowerDisplaySleepLock(sys::PowerAssertions& assertions)
    : assertions_(assertions) {}

uint32_t PowerDisplaySleepLock::take(const std::string& name) {
  return assertions_.takeLater(sys::PowerLock::DisplayAwake, name, [](bool held) {
    if (!held) KLOG_INFO("fail to keep screen from lock");
  });
}

void PowerDisplaySleepLock::release(uint32_t id) { assertions_.releaseLater(id); }

std::shared_ptr<DisplaySleepLock> DisplaySleepLock::system() {
  static auto lock = std::make_shared<PowerDisplaySleepLock>(sys::PowerAssertions::shared());
  return lock;
}

SharingEnvironment& SharingEnvironment::completed() {
  if (!connection) {
    connection = [] { return krlink::DataManage::sharedDataManage().currentConnection(); };
  }
  if (!makeCastManager) {
    // The cast reads what is shared from the connection it shares on.
    makeCastManager = [connection = connection](const krlink::DevicePtr& device) {
      // On Wayland the share's portal session carries the receiver's input only when the user
      // allows remote control.
      static auto capture = capture::createSystemCaptureProvider(cast::remoteControlAllowedByUser);
      return cast::CastManager::create(device,
                                       cast::CastManagerEnvironment::system(capture, connection()));
    };
  }
  if (!createVirtualDisplay) {
    createVirtualDisplay = [](bool applyModes, double timeout,
                              cast::KRVirtualDisplayManager::Completion completion) {
      cast::KRVirtualDisplayManager::sharedManager().createVirtualDisplayAsync(
          applyModes, timeout, std::move(completion));
    };
  }
  if (!removeVirtualDisplay) {
    removeVirtualDisplay = [] {
      cast::KRVirtualDisplayManager::sharedManager().cleanupVirtualDisplay();
    };
  }
  if (!screenRecordingGranted) screenRecordingGranted = [] { return true; };
  if (!captureUnavailableMessage) captureUnavailableMessage = capture::captureUnavailableMessageKey;
  if (!sleepLock) sleepLock = DisplaySleepLock::system();
  if (!takeOverPickerSelection) takeOverPickerSelection = [] {};
  if (!currentDevice) {
    currentDevice = [connection = connection] { return connection()->receiver(); };
  }
  if (!deviceAckTimeout) deviceAckTimeout = [] { return false; };
  return *this;
}

SharingController::SharingController(SharingEnvironment env, SharingView* view)
    : env_(std::move(env.completed())), view_(view) {
  setView(view);
  // The page shows a press waiting for the receiver's rules, and one dropped unanswered.
  rulesWait_.setObserver(
      [this] { view_->showReceiverRulesWait(rulesWait_.state(), rulesWait_.heldPress()); });
  auto& center = foundation::NotificationCenter::defaultCenter();
  observations_.push_back(
      center.addObserver("replyCastRequest", [this](const foundation::Notification& n) {
        if (auto* v = std::any_cast<int64_t>(&n.object))
          replyCastRequest(*v);
        else if (auto* j = std::any_cast<nlohmann::json>(&n.object))
          if (auto value = foundation::checkedInteger(*j)) replyCastRequest(*value);
      }));
  observations_.push_back(center.addObserver("iniativeCancelRequestCast",
                                             [this](const auto&) { iniativeCancelRequestCast(); }));
  observations_.push_back(center.addObserver("iniativeCancelFullScreen",
                                             [this](const auto&) { iniativeCancelFullScreen(); }));
  observations_.push_back(center.addObserver("iniativeCancelRequestIfp",
                                             [this](const auto&) { iniativeCancelRequestIfp(); }));
  observations_.push_back(center.addObserver(
      "iniativeCancelRequestFileShare", [this](const auto&) { iniativeCancelRequestFileShare(); }));
  observations_.push_back(
      center.addObserver("replySafeModeCastRequest", [this](const foundation::Notification& n) {
        const auto* reply = std::any_cast<nlohmann::json>(&n.object);
        if (!reply || !reply->is_object()) return;
        auto integer = [&](const char* key) -> std::optional<int64_t> {
          auto it = reply->find(key);
          if (it == reply->end()) return std::nullopt;
          if (it->is_number()) return foundation::checkedInteger(*it);
          if (it->is_string()) {
            try {
              return std::stoll(it->get<std::string>());
            } catch (...) {
              return std::nullopt;
            }
          }
          return std::nullopt;
        };
        auto value = integer("replySafeModeCastRequest");
        auto type = integer("castType");
        if (value && type) replySafeModeCastRequest(*value, *type);
      }));
}

SharingController::~SharingController() {
  observations_.clear();
  stopInteractionTimer();
  if (castManager_) {
    castManager_->setCastManagerDelegate(nullptr);
    castManager_->stopCastPack(true);
  }
  restoreSystemChanges();
}

void SharingController::setView(SharingView* view) {
  static SharingView noView;
  view_ = view ? view : &noView;
}

krlink::DevicePtr SharingController::device() const {
  auto d = env_.currentDevice();
  if (!d) {
    static auto none = std::make_shared<krlink::Device>();
    return none;
  }
  return d;
}

bool SharingController::isMirroring() const { return castManager_ && castManager_->isBusy(); }

void SharingController::warn(const std::string& textKey, const std::string& identifier) {
  view_->closeRequestWindow();
  view_->showWarn(textKey, "ConfirmButton", identifier);
}

// ---- Share press and start ----

bool SharingController::screenRecordingJudgePack() {
  // A cast that could only show black says why instead of starting.
  if (auto key = env_.captureUnavailableMessage(); !key.empty()) {
    warn(key, "captureUnavailable");
    return false;
  }
  if (env_.screenRecordingGranted()) return true;
  view_->showPermissionWindow("GetPermission_Title_CaptureScreen", "GetPermission_Text",
                              "getPermission_captureScreen");
  return false;
}

void SharingController::castActionPack() {
  if (awaitReceiverRules(HeldPress::Share, [this] { castActionPack(); })) return;
  if (!screenRecordingJudgePack()) return;
  if (krlink::KorviaGlobal::getIsHostPreview() >= 1) {
    warn("ForbidIFPWithCast", "forbid_ifpWithCast");
    return;
  }
  if (!krlink::KorviaGlobal::getIsSupportMasterCon()) {
    startCastOperator();
    return;
  }
  switch (device()->sendfileModel) {
    case 0: warn("Master_Forbid", "cast_forbid"); break;
    case 1: startCastOperator(); break;
    case 2:
      sharingJsonChannel().requestCast(7);
      view_->closeRequestWindow();
      if (overlay_) overlay_->connectSucceed_beginCastPermissionRequest();
      restartInteractionTimer(Pending::Share);
      break;
    case 4: enterWaitingRoomStatePack(); break;
    default: break;  // 3 and above 4: nothing
  }
}

void SharingController::shareScreenTapped() {
  if (awaitReceiverRules(HeldPress::Share, [this] { shareScreenTapped(); })) return;
  if (!screenRecordingJudgePack()) return;
  auto d = env_.currentDevice();
  if (d && d->exclusiveType == 2) {
    view_->showToast("Cast_ExclusiveModeWarningFormat", d->mDevicename);
    return;
  }
  if (krlink::KorviaGlobal::getIsHostPreview() >= 1) {
    warn("ForbidIFPWithCast", "forbid_ifpWithCast");
    return;
  }
  if (!krlink::KorviaGlobal::getIsSupportMasterCon()) {
    view_->showSourcePicker();
    return;
  }
  switch (device()->sendfileModel) {
    case 0: warn("Master_Forbid", "cast_forbid"); break;
    case 1: view_->showSourcePicker(); break;
    case 2:
      sharingJsonChannel().requestCast(7);
      if (overlay_) overlay_->connectSucceed_beginCastPermissionRequest();
      restartInteractionTimer(Pending::Share);
      break;
    case 4: enterWaitingRoomStatePack(); break;
    default: break;  // 3 and above 4: nothing
  }
}

void SharingController::startCastOperator() {
  if (isMirroring()) {
    resetCastStaus(true, false, false);
    return;
  }
  if (hasRequestedMirror_) return;
  int64_t type = env_.connection()->castSourceType();
  KLOG_INFO("user click btn to start mirror---- virtual cast = %ld", static_cast<long>(type));
  hasRequestedMirror_ = true;
  env_.connection()->apply(krlink::SharingEvent::Start);
  if (type != 1) {
    startMirror(device());
    return;
  }
  // The extended display is made off the window's thread; the start waits for it (the view
  // shows that it waits) and goes on only with it.
  const uint64_t start = ++starts_;
  std::weak_ptr<int> life = life_;
  env_.createVirtualDisplay(true, kVirtualDisplayTimeout,
                            [this, life, start](bool ok, std::optional<foundation::Error> error) {
                              if (life.lock()) extendedDisplayMade(start, ok, error);
                            });
}

void SharingController::extendedDisplayMade(uint64_t start, bool ok,
                                            const std::optional<foundation::Error>& error) {
  // Stopped or disconnected meanwhile, or started again since.
  if (start != starts_ || !hasRequestedMirror_ || isCast_) return;
  if (ok) {
    KLOG_INFO("--virtual display create success!!!!!!!---");
    startMirror(device());
    return;
  }
  KLOG_INFO("the extended display could not be made (%s): nothing is shared in its place",
            error ? error->message.c_str() : "");
  hasRequestedMirror_ = false;
  env_.connection()->apply(krlink::SharingEvent::Failed);
  view_->shareStartEnded();
  warn("Cast_NoExtendedDisplay", "cast_captureFailed");
}

void SharingController::takeSystemChanges() {
  uint32_t lock = env_.sleepLock->take(kAssertionName);
  if (lock == 0) KLOG_INFO("fail to keep screen from lock");
  if (!changes_.assertionId) {
    changes_.assertionId = lock;
  } else if (lock) {
    env_.sleepLock->release(lock);  // one lock per share
  }
  // Queued ahead of the cast made next, whose audio stream records the device.
  const bool waited = sound_.waits();
  sound_.setUp();
  if (sound_.waits() != waited) view_->shareSoundChanged();
  changes_.castingFlag = true;
  krlink::KorviaGlobal::setIsCasting(*env_.connection(), true);
}

void SharingController::soundReported(const ShareSound::Outcome& outcome) {
  changes_.virtualDeviceMade = outcome.deviceMade;
  changes_.outputSwitched = outcome.outputSwitched;
  changes_.savedOutput = outcome.savedOutput;
  // The output to give back if the program quits while sharing.
  if (outcome.outputBefore) env_.connection()->setDefaultAudioId(*outcome.outputBefore);
  // A device made after the cast started (its server did not answer before) is recorded from
  // now on; a stream that records it already is left as it is.
  if (outcome.state == ShareSoundState::Ready && castManager_ && castManager_->audioStream()) {
    castManager_->audioStream()->recordVirtualDevice();
  }
  view_->shareSoundChanged();
}

void SharingController::restoreSystemChanges() {
  // The panel said no sound goes; it shows the user's choice again.
  const bool saidNone = sound_.waits() || soundUnavailable() != SoundUnavailable::No;
  sound_.restore();
  changes_.outputSwitched = false;
  changes_.savedOutput = 0;
  changes_.virtualDeviceMade = false;
  if (saidNone) view_->shareSoundChanged();
  if (changes_.assertionId) {
    env_.sleepLock->release(changes_.assertionId);
    changes_.assertionId = 0;
  }
  if (changes_.castingFlag) {
    krlink::KorviaGlobal::setIsCasting(*env_.connection(), false);
    changes_.castingFlag = false;
  }
}

void SharingController::startMirror(const krlink::DevicePtr& dev) {
  // The share and the user's pause of it stand before the cast is made: a cast made on a paused
  // share starts paused (a re-cast, or a start the user paused while it was under way).
  takeSystemChanges();
  if (pauseHeld_) krlink::KorviaGlobal::setIsPauseCast(*env_.connection(), true);
  if (castManager_) castManager_->setCastManagerDelegate(nullptr);
  castManager_ = env_.makeCastManager(dev);
  if (castManager_) {
    castManager_->setCastManagerDelegate(this);
    env_.takeOverPickerSelection();
    castManager_->castMoreConfirmBtnClickEvent();
  }
  isCast_ = true;
  castControlUp_ = false;
  castVideoUp_ = false;
  sessionsRemade_ = false;
  setPhase(castManager_ ? SharePhase::Connecting : SharePhase::Idle);
  view_->applySharingUI();
  view_->showConnectedScreen();
  KLOG_INFO("<startMirror> stay on connect succeed view for active sharing UI");
  view_->showWaitingRoomPanel(false);
  exitWaitingRoomStatePack(true);
}

void SharingController::setPhase(SharePhase phase) {
  if (phase_ == phase) return;
  phase_ = phase;
  view_->sharePhaseChanged();
}

void SharingController::dropCast(bool removeVirtualDisplay) {
  setPhase(SharePhase::Idle);
  if (!castManager_) {
    // A start still making its extended display: the removal comes after the making, in the
    // order asked.
    if (removeVirtualDisplay) env_.removeVirtualDisplay();
    return;
  }
  castManager_->setCastManagerDelegate(nullptr);
  castManager_->stopCastPack(removeVirtualDisplay);
  // A stopped cast still counts as busy until its teardown has gone out; it is let go here
  // so that it never reads as a running share (the next Share press would stop it instead).
  castManager_.reset();
}

// ---- Stop ----

void SharingController::resetCastStaus(bool closeCastMore, bool bringToFront,
                                       bool leaveWaitingRoom) {
  // What this computer changed is put back even when the cast is no longer busy (a receiver
  // that vanished has already closed the control connection).
  bool wasSharing = isMirroring();
  // A start still waiting for its extended display is a share under way too.
  const bool startWaited = hasRequestedMirror_ && !isCast_;
  bool hadShare = wasSharing || isCast_ || startWaited || changes_.any();
  cancelSwitch();
  // The pause belongs to the share that ends here.
  pauseHeld_ = false;
  // A share that ends ends its reconnecting too: nothing is tried again after it.
  if (recastCounter_ > 0) {
    endRecasting();
    view_->closeReconnecting();
  }
  if (hadShare) {
    if (wasSharing) KLOG_INFO("enter cast_stopCastOperator to stop mirror....");
    hasRequestedMirror_ = false;
    isCast_ = false;
    dropCast(true);
    restoreSystemChanges();
    view_->hideBar();
    if (!env_.deviceAckTimeout()) {
      view_->showConnectedScreen();
      KLOG_INFO("<cast_stopCastOperator> change view");
      if (bringToFront) view_->bringMainWindowToFront();
    }
    krlink::KorviaGlobal::setIsPauseCast(*env_.connection(), false);
    view_->endCastActiveUI();
    krlink::KorviaGlobal::setIsHostPreview(0);
    if (closeCastMore && view_->isCastMoreWindowShown()) view_->closeCastMoreWindow();
    if (startWaited) {
      env_.connection()->apply(krlink::SharingEvent::Stopped);
      view_->shareStartEnded();
    }
  }
  if (leaveWaitingRoom && device()->waitStaus == 1) exitWaitingRoomStatePack(false);
}

void SharingController::stopForDisconnect() {
  cancelSwitch();
  hasRequestedMirror_ = false;
  isCast_ = false;
  pauseHeld_ = false;
  dropCast(true);
  restoreSystemChanges();
  // A share still waiting for its extended display ends with the connection too.
  env_.connection()->apply(krlink::SharingEvent::Stopped);
  view_->hideBar();
  view_->endCastActiveUI();
  if (view_->isCastMoreWindowShown()) view_->closeCastMoreWindow();
  stopInteractionTimer();
  if (recastCounter_ > 0) view_->closeReconnecting();
  endRecasting();
}

// ---- Switch of source ----

namespace {

SourceSwitch switchOutcome(cast::CaptureProgress progress) {
  switch (progress) {
    case cast::CaptureProgress::Started: return SourceSwitch::Done;
    case cast::CaptureProgress::WindowGone: return SourceSwitch::WindowGone;
    case cast::CaptureProgress::NoDisplay: return SourceSwitch::NoDisplay;
    case cast::CaptureProgress::Declined: return SourceSwitch::Declined;
    default: return SourceSwitch::Failed;
  }
}

}  // namespace

void SharingController::switchSource(int64_t type, uint32_t windowId) {
  auto connection = env_.connection();
  if (!castManager_ || !isCast_) {
    // Nothing runs that could be kept (a start still making its extended display): the share
    // starts afresh on the new source.
    KLOG_INFO("switching the source with no cast made yet: the share starts afresh");
    resetCastStaus(true, false, false);
    connection->setCastSourceType(type);
    connection->setCastWindowID(type == 2 ? windowId : 0);
    startCastOperator();
    return;
  }
  if (switching_) return;  // the picker waits for the end of the one under way
  const uint64_t id = switching_ = ++switches_;
  const bool fromExtend = connection->castSourceType() == 1;
  const bool toExtend = type == 1 && !fromExtend;
  switchingToExtend_ = toExtend;
  KLOG_INFO("switching the running share's source to type %ld window %u", static_cast<long>(type),
            windowId);
  std::weak_ptr<int> life = life_;
  auto switchCapture = [this, life, id, type, windowId, fromExtend, toExtend] {
    castManager_->switchSource({type, windowId}, [this, life, id, fromExtend, toExtend](
                                                     cast::CaptureProgress progress,
                                                     const std::string& why) {
      if (!life.lock() || id != switching_) return;
      const SourceSwitch outcome = switchOutcome(progress);
      if (outcome == SourceSwitch::Done) {
        KLOG_INFO("the share shows its new source");
        // The extended display left goes (the share shows it no more), as a stop removes it.
        if (fromExtend) env_.removeVirtualDisplay();
        if (fromExtend || toExtend) {
          // The receivers' sessions are made again on the running capture: until the new one's
          // video is up, a receiver that ends it refused the new source, and the page says so.
          castControlUp_ = false;
          castVideoUp_ = false;
          sessionsRemade_ = true;
        }
      } else {
        KLOG_INFO("the share's source was not switched (%s): it goes on as it was", why.c_str());
        if (toExtend) env_.removeVirtualDisplay();
      }
      switchEnded(id, outcome);
    });
  };
  if (!toExtend) {
    switchCapture();
    return;
  }
  env_.createVirtualDisplay(
      true, kVirtualDisplayTimeout,
      [this, life, id, switchCapture](bool ok, std::optional<foundation::Error> error) {
        if (!life.lock()) return;
        // Ended meanwhile (the share stopped or was cast again): its end queued the display's
        // removal behind the making.
        if (id != switching_) return;
        if (!ok) {
          KLOG_INFO("the extended display could not be made (%s): the share goes on as it was",
                    error ? error->message.c_str() : "");
          switchEnded(id, SourceSwitch::NoExtendedDisplay);
          return;
        }
        switchCapture();
      });
}

void SharingController::switchEnded(uint64_t id, SourceSwitch outcome) {
  if (id != switching_) return;
  switching_ = 0;
  switchingToExtend_ = false;
  view_->sourceSwitchEnded(outcome);
}

void SharingController::cancelSwitch() {
  if (!switching_) return;
  // The extended display made (or being made) for it goes now: the share keeps the source it
  // had, and nothing else wants it. Queued behind the making.
  if (switchingToExtend_) env_.removeVirtualDisplay();
  switchEnded(switching_, SourceSwitch::Cancelled);
}

// ---- Pause, full screen, aspect ----

void SharingController::cast_pauseCastOperator() {
  if (device()->waitStaus == 1) {
    warn("Master_Forbid", "pauseCast_waitingRoom_forbid");
    return;
  }
  // The user's choice for the share under way, whatever its cast is doing now (the desktop's
  // dialog open, a re-cast waiting for a silent receiver): it holds for every cast of the share
  // from here on. With no share under way it is cleared.
  const bool underWay = hasRequestedMirror_ || isCast_;
  pauseHeld_ = underWay && !pauseHeld_;
  KLOG_INFO("sharing %s by the user", pauseHeld_ ? "paused" : "resumed");
  if (castManager_) castManager_->setMirrorPause(pauseHeld_);
  krlink::KorviaGlobal::setIsPauseCast(*env_.connection(), pauseHeld_);
  // A re-cast whose receiver already took the share waits for no picture any more.
  if (pauseHeld_ && phase_ == SharePhase::Capturing) recastDone();
}

void SharingController::startFullScreenOperator() { sharingJsonChannel().requestCast(8); }
void SharingController::stopFullScreenOperator() { sharingJsonChannel().exitFullscreen(); }

void SharingController::cast_fullScreenOperator() {
  auto d = device();
  int32_t status = d->castStatus;
  switch (d->sendfileModel) {
    case 0: warn("Master_Forbid", "fullScreen_forbid"); break;
    case 1:
    case 4:
      if (status == 1) startFullScreenOperator();
      if (status == 2) stopFullScreenOperator();
      break;
    case 2:
      if (status == 1) {
        view_->closeRequestWindow();
        view_->showWarn("Master_Request", "CancelButton", "cast_initiativeFullScreen");
        startFullScreenOperator();
        restartInteractionTimer(Pending::FullScreen);
      } else if (status == 2) {
        stopFullScreenOperator();
      }
      break;
    default: break;
  }
}

void SharingController::sendScreenChange() {
  if (castManager_) castManager_->sendScreenChange();
}

void SharingController::castMoreConfirmBtnClickAction() {
  if (krlink::KorviaGlobal::getIsHostPreview() >= 1) {
    if (overlay_) overlay_->connectSucceed_endMirrorPermissionFlow();
    krlink::KorviaGlobal::setIsHostPreview(0);
  }
  if (!isCast_) {
    castActionPack();
    return;
  }
  if (castManager_) {
    env_.takeOverPickerSelection();
    castManager_->castMoreConfirmBtnClickEvent();
  }
}

void SharingController::setCastSourceType(int64_t type) {
  KLOG_INFO("setCastSourceType %ld", static_cast<long>(type));
  env_.connection()->setCastSourceType(type);
}

// ---- Status of the cast ----

void SharingController::monitorCallBack(const krlink::DevicePtr& dev, int64_t code) {
  std::string ip = dev ? dev->mHostIp : std::string();
  std::string name = dev ? dev->mDevicename : std::string();
  KLOG_INFO("status code:%d, dev.ip = %s, dev.name = %s", static_cast<int>(code), ip.c_str(),
            name.c_str());
  auto current = device();
  if (ip != current->mHostIp) {
    KLOG_INFO(" dev.ip = %s, dev.name = %s; choseDev.ip = %s, choseDev.name = %s , not equal",
              ip.c_str(), name.c_str(), current->mHostIp.c_str(), current->mDevicename.c_str());
    return;
  }
  std::weak_ptr<int> life = life_;
  if (code == 0) castControlUp_ = true;
  if (code == 2) castVideoUp_ = true;
  switch (code) {
    case 0:
      KLOG_INFO("enter MIRROR_SOCKET_CONNECT_SUCCESS call back--");
      // The panel opens with the control connection; what it says follows the capture, and a
      // re-cast is over only once its pictures flow (captureProgress).
      foundation::DispatchQueue::main().async([this, life] {
        if (!life.lock() || !isCast_) return;
        view_->startCastActiveUI();
      });
      break;
    case -1:
      tellStartFailure(code);
      resetCastStaus(true, false, false);
      break;
    case -6:
      KLOG_INFO("enter MIRROR_SOCKET_CLOSE_BY_TIMEOUT call back--");
      view_->bringMainWindowToFront();
      recastOperator();
      break;
    case -7:
      // The receiver's side is gone: nothing more will be shown, so the share ends here and
      // everything it changed on this computer is put back.
      KLOG_INFO("enter MIRROR_SOCKET_CLOSE_BY_SERVEREXIT call back--");
      tellStartFailure(code);
      resetCastStaus(true, false, false);
      break;
    case -8:
      KLOG_INFO("enter MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT call back--");
      view_->bringMainWindowToFront();
      recastOperator();
      break;
    default: break;
  }
}

// A fresh start whose cast ends before its picture went out: the page would otherwise just
// go back to home. Refused: the control connection never came up; ended: it came up and went.
void SharingController::tellStartFailure(int64_t code) {
  if (!isCast_ || castVideoUp_ || recastCounter_ > 0) return;
  if (sessionsRemade_) {
    // The receiver's session made again for the new source after a switch: it did not take it.
    KLOG_INFO("sharing stopped: the receiver did not take the new source, code %lld",
              static_cast<long long>(code));
    view_->showWarn("Cast_SwitchRefused", "ConfirmButton", "cast_startFailed");
    return;
  }
  KLOG_INFO("sharing did not start, code %lld", static_cast<long long>(code));
  view_->showWarn(castControlUp_ ? "Cast_StartEnded" : "Cast_StartRefused", "ConfirmButton",
                  "cast_startFailed");
}

namespace {

// The warning's text key when a share's capture fails (`started`: after the share went live):
// what failed, not a guess at the desktop.
const char* captureFailureMessage(cast::CaptureProgress progress, bool started) {
  switch (progress) {
    case cast::CaptureProgress::Declined: return "Cast_CaptureDeclined";
    case cast::CaptureProgress::WindowGone:
      return started ? "Cast_CaptureWindowClosed" : "Cast_CaptureWindowGone";
    case cast::CaptureProgress::NoDisplay:
      return started ? "Cast_CaptureStopped" : "Cast_CaptureNoDisplay";
    default: return started ? "Cast_CaptureStopped" : "Cast_CaptureFailed";
  }
}

}  // namespace

void SharingController::captureProgress(cast::CaptureProgress progress, const std::string& why) {
  if (!isCast_) return;
  switch (progress) {
    case cast::CaptureProgress::AskingUser:
      KLOG_INFO("sharing waits for the desktop's permission to capture the screen");
      if (phase_ != SharePhase::Live) setPhase(SharePhase::AskingDesktop);
      break;
    case cast::CaptureProgress::Started:
      if (phase_ != SharePhase::Live) setPhase(SharePhase::Capturing);
      // Paused, the receiver taking the share is all a re-cast can wait for: no picture leaves
      // before the user resumes.
      if (pauseHeld_) recastDone();
      break;
    case cast::CaptureProgress::WithoutRemoteControl:
      KLOG_INFO("sharing without remote control: the desktop did not allow it");
      view_->showToast("Cast_NoRemoteControlToast", "");
      break;
    case cast::CaptureProgress::FirstPicture:
      if (phase_ != SharePhase::Live) KLOG_INFO("sharing: the first picture went out");
      recastDone();
      setPhase(SharePhase::Live);
      break;
    case cast::CaptureProgress::Declined:
    case cast::CaptureProgress::WindowGone:
    case cast::CaptureProgress::NoDisplay:
    case cast::CaptureProgress::Failed: {
      // Nothing can be shown: the receiver's session ends now instead of waiting without
      // pictures, and the user is told what failed.
      const bool declined = progress == cast::CaptureProgress::Declined;
      // A re-cast's capture belongs to a share that ran: it stops, it does not fail to start.
      const bool started = phase_ == SharePhase::Live || recastCounter_ > 0;
      KLOG_INFO("sharing %s: the screen capture %s (%s)", started ? "stopped" : "did not start",
                declined ? "was declined" : "failed", why.c_str());
      resetCastStaus(true, false, false);
      view_->showWarn(captureFailureMessage(progress, started), "ConfirmButton",
                      "cast_captureFailed");
      break;
    }
  }
}

void SharingController::recastOperator() {
  int n = recastCounter_++;
  if (n >= kMaxRecasts) {
    // The receiver did not come back: the share is over, and the page says so.
    recastCancelPack();
    view_->showWarn("Cast_EndedNotAnswering", "ConfirmButton",
                    rules::kShareEndedNotAnsweringWarning);
    return;
  }
  env_.connection()->setIsRecasting(true);
  view_->showReconnecting(n + 1);
  // The cast is made again on the source it shows.
  cancelSwitch();
  isCast_ = false;
  dropCast(false);
  restoreSystemChanges();
  view_->hideBar();
  if (view_->isCastMoreWindowShown()) view_->closeCastMoreWindow();
  startMirror(device());
}

void SharingController::recastDone() {
  if (recastCounter_ == 0) return;
  view_->closeReconnecting();
  endRecasting();
}

void SharingController::endRecasting() {
  const bool was = recastCounter_ > 0;
  recastCounter_ = 0;
  env_.connection()->setIsRecasting(false);
  if (was) view_->sharePhaseChanged();
}

void SharingController::recastCancelPack() {
  cancelSwitch();
  view_->closeReconnecting();
  endRecasting();
  isCast_ = false;
  hasRequestedMirror_ = false;
  // The share is over; its pause goes with it (the connection's goes with the casting flag),
  // and so does its extended display.
  pauseHeld_ = false;
  dropCast(true);
  restoreSystemChanges();
  view_->hideBar();
  if (view_->isCastMoreWindowShown()) view_->closeCastMoreWindow();
  // Nothing is shared any more: the sharing panel goes with the share.
  view_->endCastActiveUI();
  if (!env_.deviceAckTimeout()) {
    view_->showConnectedScreen();
    KLOG_INFO("<recastCancelPack> change view");
  }
}

// ---- Moderator ----

bool SharingController::interactionTimerRunning() const {
  return interactionTimer_ && interactionTimer_->isValid();
}

void SharingController::stopInteractionTimer() {
  if (interactionTimer_) interactionTimer_->invalidate();
  interactionTimer_.reset();
}

void SharingController::restartInteractionTimer(Pending pending) {
  stopInteractionTimer();
  pending_ = pending;
  std::weak_ptr<int> life = life_;
  interactionTimer_ =
      foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                  foundation::seconds(kInteractionSeconds), false, [this, life] {
                                    if (life.lock()) closeInteractionTipWindow();
                                  });
}

void SharingController::stopModeratorRequestTimer() {
  stopInteractionTimer();
  pending_ = Pending::None;
  rulesWait_.drop();
}

bool SharingController::awaitReceiverRules(HeldPress control, std::function<void()> press) {
  return rulesWait_.hold(*device(), control, std::move(press));
}

void SharingController::requestPreview() {
  // A second press while the moderator still decides asks nothing more.
  if (overlay_ && overlay_->connectSucceed_isMirrorPermissionRequestActive()) return;
  KLOG_INFO("CAST_REQ_TVMIRROR");
  sharingJsonChannel().requestCast(9);
  view_->closeRequestWindow();
  if (overlay_) overlay_->connectSucceed_beginMirrorPermissionRequest();
  restartInteractionTimer(Pending::Preview);
}

void SharingController::fileShareModeratorRule() {
  if (awaitReceiverRules(HeldPress::FileShare, [this] { fileShareModeratorRule(); })) return;
  auto d = device();
  switch (d->sendfileModel) {
    case 0: warn("Master_Forbid", "fileShare_forbid"); break;
    case 1: view_->openFileChooser(); break;
    case 2:
      // A safety-version receiver is not asked.
      if (d->veskoSafetyVer) {
        view_->openFileChooser();
        break;
      }
      sharingJsonChannel().requestCast(7);
      view_->closeRequestWindow();
      view_->showWarn("Master_Request", "CancelButton", "fileShare_initiativeRequest");
      restartInteractionTimer(Pending::File);
      break;
    default: break;  // 3, 4 and others: nothing
  }
}

// The Mac's own 11 s time-out. Each check belongs to the request that is pending, so a cancel
// of one request never keeps a later one from timing out; nothing is sent to the receiver.
void SharingController::closeInteractionTipWindow() {
  interactionTimer_.reset();
  Pending timedOut = pending_;
  pending_ = Pending::None;
  if ((timedOut == Pending::Share || timedOut == Pending::Preview) &&
      !view_->hasPortraitPreviewWindow() && overlay_ &&
      overlay_->connectSucceed_isMirrorPermissionRequestActive()) {
    view_->closeRequestWindow();
    if (overlay_->state() == MirrorPermissionOverlay::CastWaiting) {
      overlay_->connectSucceed_showCastPermissionDeniedTimedOut(true);
    } else {
      overlay_->connectSucceed_showMirrorPermissionDeniedTimedOut(true);
    }
  }
  if (timedOut == Pending::FullScreen && device()->castStatus == 1 &&
      view_->visibleWarnIdentifier() == "cast_initiativeFullScreen") {
    warn("Master_Timeout", "cast_timeout");
  }
  if (timedOut == Pending::File &&
      view_->visibleWarnIdentifier() == "fileShare_initiativeRequest") {
    warn("Master_Timeout", "fileShare_timeout");
  }
}

void SharingController::replyCastRequest(int64_t answer) {
  stopInteractionTimer();
  // An answer to nothing (the request was withdrawn or had timed out) changes nothing.
  Pending pending = pending_;
  pending_ = Pending::None;
  if (answer < 0 || answer > 2 || pending == Pending::None) return;
  auto state = overlay_ ? overlay_->state() : MirrorPermissionOverlay::Idle;
  bool requestActive = overlay_ && overlay_->connectSucceed_isMirrorPermissionRequestActive();
  std::weak_ptr<int> life = life_;
  foundation::DispatchQueue::main().async([this, life, answer, state, requestActive] {
    if (!life.lock()) return;
    switch (answer) {
      case 0:
        view_->closeRequestWindow();
        if (state == MirrorPermissionOverlay::CastWaiting) {
          overlay_->connectSucceed_showCastPermissionDeniedTimedOut(false);
        } else if (state == MirrorPermissionOverlay::MirrorWaiting) {
          overlay_->connectSucceed_showMirrorPermissionDeniedTimedOut(false);
        } else {
          warn("Master_Reject", "cast_rejected");
        }
        break;
      case 1:
        if (state == MirrorPermissionOverlay::CastWaiting) {
          overlay_->connectSucceed_endMirrorPermissionFlow();
          view_->showSourcePicker();
        } else if (state == MirrorPermissionOverlay::MirrorWaiting) {
          overlay_->connectSucceed_endMirrorPermissionFlow();
          view_->startPreview();
        } else {
          auto id = view_->visibleWarnIdentifier();
          if (id == "cast_initiativeFullScreen") {
            view_->closeWarnWindow();
            KLOG_INFO("<identifier:cast_initiativeFullScreen> masterConWarnWindow close!");
          } else if (id == "fileShare_initiativeRequest") {
            view_->closeWarnWindow();
            KLOG_INFO("<identifier:fileShare_initiativeRequest> masterConWarnWindow close!");
            view_->openFileChooser();
          }
        }
        break;
      case 2:
        view_->closeRequestWindow();
        if (state == MirrorPermissionOverlay::CastWaiting) {
          overlay_->connectSucceed_showCastPermissionDeniedTimedOut(true);
        } else if (requestActive || state == MirrorPermissionOverlay::MirrorWaiting) {
          overlay_->connectSucceed_showMirrorPermissionDeniedTimedOut(true);
        } else {
          warn("Master_Timeout", "cast_timeout");
        }
        break;
    }
  });
}

void SharingController::iniativeCancelRequestCast() {
  stopInteractionTimer();
  pending_ = Pending::None;
  if (overlay_) overlay_->connectSucceed_endMirrorPermissionFlow();
  sharingJsonChannel().cancelCast();
}

void SharingController::iniativeCancelRequestIfp() {
  stopInteractionTimer();
  pending_ = Pending::None;
  if (overlay_) overlay_->connectSucceed_endMirrorPermissionFlow();
  sharingJsonChannel().cancelCast();
}

void SharingController::iniativeCancelFullScreen() {
  stopInteractionTimer();
  pending_ = Pending::None;
  sharingJsonChannel().cancelCast();
}

void SharingController::iniativeCancelRequestFileShare() {
  stopInteractionTimer();
  pending_ = Pending::None;
  sharingJsonChannel().cancelCast();
}

void SharingController::replySafeModeCastRequest(int64_t reply, int64_t castType) {
  if (reply != 0) return;
  std::weak_ptr<int> life = life_;
  foundation::DispatchQueue::main().async([this, life, castType] {
    if (!life.lock()) return;
    if (castType != 9 || krlink::KorviaGlobal::getIsHostPreview() <= 0) return;
    if (view_->hasPortraitPreviewWindow()) view_->closePortraitPreviewWindow();
    warn("Master_Reject", "safeMode_ifpDeny");
  });
}

void SharingController::enterWaitingRoomStatePack() {
  device()->waitStaus = 1;
  sharingJsonChannel().requestCast(7);
  view_->showWaitingRoomPanel(true);
  KLOG_INFO("<enterWaitingRoomStatePack> change view");
}

void SharingController::exitWaitingRoomStatePack(bool sharingStarted) {
  device()->waitStaus = 0;
  if (sharingStarted) return;
  sharingJsonChannel().sendexitWait();
  view_->showConnectedScreen();
  KLOG_INFO("<exitWaitingRoomStatePack> change view");
}

}  // namespace session
