#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cast/KRVirtualDisplayManager.h"
#include "cast/session/CastManagerOperator.h"
#include "link/Device.h"
#include "link/ReceiverConnection.h"
#include "platform/foundation/NotificationCenter.h"
#include "session/ReceiverRulesWait.h"
#include "session/SessionServices.h"
#include "session/ShareSound.h"

namespace cast {
class CastManager;
}
namespace foundation {
class Timer;
}
namespace sys {
class PowerAssertions;
}

namespace session {

class MirrorPermissionOverlay;

// What sharing shows and the windows it drives; the connected screen implements it (tests
// record it). Texts are localisation keys.
class SharingView {
 public:
  virtual ~SharingView() = default;
  // creatWarnWindow:buttonTittle:buttonIdentify: (the request window is closed first by the
  // caller where the rule says so).
  virtual void showWarn(const std::string& textKey, const std::string& buttonKey,
                        const std::string& identifier) {}
  // The identifier of the warning on show; empty when none is visible.
  virtual std::string visibleWarnIdentifier() const { return {}; }
  virtual void closeWarnWindow() {}
  virtual void closeRequestWindow() {}
  // The permission window (screen recording).
  virtual void showPermissionWindow(const std::string& titleKey, const std::string& textKey,
                                    const std::string& identifier) {}
  virtual void showReconnecting(int attempt) {}
  virtual void closeReconnecting() {}
  // The while-sharing panel.
  virtual void startCastActiveUI() {}
  // The share's phase or its re-cast changed (what the panel says follows them).
  virtual void sharePhaseChanged() {}
  // Whether the share's sound waits for the sound server changed (SharingControl::soundWaits).
  virtual void shareSoundChanged() {}
  virtual void endCastActiveUI() {}
  virtual void hideBar() {}
  // Makes the connected screen the main window's content again.
  virtual void showConnectedScreen() {}
  virtual void bringMainWindowToFront() {}
  // The sharing layout: home screen rebuilt, source picker hidden, window size ensured.
  virtual void applySharingUI() {}
  virtual void showSourcePicker() {}
  // A short toast over the connected screen (the moderator's refusal style): the text of a
  // format key filled with one argument.
  virtual void showToast(const std::string& formatKey, const std::string& argument) {}
  // The older casting panel as the window content, with or without its waiting-room tip.
  virtual void showWaitingRoomPanel(bool waiting) {}
  virtual bool isCastMoreWindowShown() const { return false; }
  virtual void closeCastMoreWindow() {}
  virtual void openFileChooser() {}
  // The receiver-screen preview, started by the user (startIfpOperator: 1).
  virtual void startPreview() {}
  virtual bool hasPortraitPreviewWindow() const { return false; }
  virtual void closePortraitPreviewWindow() {}
  // A press waits for the receiver's moderator rules (the control that waits shows it), one
  // was dropped because the receiver did not tell them in time, or neither.
  virtual void showReceiverRulesWait(ReceiverRulesWait::State state, HeldPress control) {}
  // A switch of the running share's source ended (SharingControl::switchSource).
  virtual void sourceSwitchEnded(SourceSwitch outcome) {}
  // A start that waited for its extended display ended without a share (refused, or stopped).
  virtual void shareStartEnded() {}
};

// The display-sleep lock held while sharing. take() answers an id (0: refused) without waiting
// for any service, since it is asked on the window's thread.
class DisplaySleepLock {
 public:
  virtual ~DisplaySleepLock() = default;
  virtual uint32_t take(const std::string& name) = 0;
  virtual void release(uint32_t id) = 0;
  // The process's lock: the system's power locks (PowerDisplaySleepLock).
  static std::shared_ptr<DisplaySleepLock> system();
};

// The display-sleep lock as the system's power locks: logind's idle and sleep inhibitor and
// the desktop's screen-saver inhibition, asked for and given back on the locks' own queue, so a
// bus that stops answering holds neither the window nor the share. take() answers a ticket at
// once; a service that is absent is skipped, and when none gives a lock that is logged and
// sharing goes on.
class PowerDisplaySleepLock : public DisplaySleepLock {
 public:
  explicit PowerDisplaySleepLock(sys::PowerAssertions& assertions);
  uint32_t take(const std::string& name) override;
  void release(uint32_t id) override;

 private:
  sys::PowerAssertions& assertions_;
};

// What sharing makes and touches outside itself; tests plug in their own.
struct SharingEnvironment {
  // A new cast for the receiver (CastManager::create with the process's capture by default).
  std::function<std::shared_ptr<cast::CastManager>(const krlink::DevicePtr&)> makeCastManager;
  // Creates the virtual extended display (the shared manager by default): returns at once, the
  // completion comes on the main queue.
  std::function<void(bool applyModes, double timeout, cast::KRVirtualDisplayManager::Completion)>
      createVirtualDisplay;
  // Removes it (a stop, a switch away from it, a switch to it that did not happen or was
  // ended): returns at once, the removal queued behind the makings asked before it.
  std::function<void()> removeVirtualDisplay;
  // The screen-capture right (always granted on X11).
  std::function<bool()> screenRecordingGranted;
  // Localization key of why this session's screen cannot be shared at all (a Wayland session
  // without the desktop portal), or empty.
  std::function<std::string()> captureUnavailableMessage;
  std::shared_ptr<DisplaySleepLock> sleepLock;
  // The multi-receiver picker takes over its selection (updateListForConfirmClick).
  std::function<void()> takeOverPickerSelection;
  // The connected receiver (curConnectDevice by default).
  std::function<krlink::DevicePtr()> currentDevice;
  // The connection whose sharing state a start moves (the current one by default): a share
  // waiting for its extended display is "starting", one that could not start is idle again.
  std::function<krlink::ReceiverConnectionPtr()> connection;
  // A disconnect is under way: the window's content is left to it.
  std::function<bool()> deviceAckTimeout;

  SharingEnvironment& completed();
};

// Sharing from the connected screen: the share, pause, stop, full-screen and recast operations,
// the moderator's share and full-screen rules with the Mac's own requests, and the clean-up of
// what sharing changed on this computer. Main thread only; no Qt.
//
// States: Idle -> Starting (hasRequestedMirror; virtual display being made) -> Sharing (a busy
// cast) -> Recasting (status -6/-8, up to five restarts) -> Idle. Paused is the user's, kept here
// for the whole share: every cast of it, re-casts included, is made paused until the user
// resumes, and the user may pause or resume while a re-cast waits.
// Within a cast, its phase (SharePhase) follows the capture: connecting, the desktop asking the
// user, then live from the first picture out. A capture the user declines or that cannot start
// ends the cast at once (the receiver's session is torn down) and says why; a re-cast is over
// only when pictures flow again.
//
// Clean-up is keyed on what this computer changed (the default audio output switched, the
// display-sleep lock held, the casting flag set), not on the cast still being alive: every stop,
// status -1 and -7, the recast, its cancel and the disconnect restore exactly those, so a
// receiver that vanished mid-cast leaves no switched output or held lock behind.
//
// The share's sound (the virtual audio device, the output's switch and its return) is set up and
// put back on the sound server's queue (ShareSound), never on the main thread: a sound server
// that stopped answering holds neither the window nor the share, which goes on without sound
// and says so (soundWaits) until the server answers; then the sound is set up and the cast's
// audio stream records it. A stop that comes while the set-up is under way still puts back
// everything that set-up did.
class SharingController : public SharingControl, public cast::CastManagerOperator {
 public:
  static constexpr double kVirtualDisplayTimeout = 5.0;
  static constexpr double kInteractionSeconds = 11.0;
  static constexpr int kMaxRecasts = 5;
  static constexpr const char* kVirtualAudioDevice = "VozeZuvur";
  // The reason the desktop shows for the share's inhibitor (logout and suspend warnings,
  // systemd-inhibit --list): it names this program.
  static constexpr const char* kAssertionName = "Korvia is casting";

  // What this computer changed for the running share. The sound's part is what its set-up has
  // reported so far; a set-up still under way may have done more, which the clean-up undoes too.
  struct SystemChanges {
    bool outputSwitched = false;
    uint32_t savedOutput = 0;
    uint32_t assertionId = 0;
    bool castingFlag = false;
    bool virtualDeviceMade = false;  // this program made the virtual audio device itself
    bool any() const {
      return outputSwitched || assertionId != 0 || castingFlag || virtualDeviceMade;
    }
  };

  // The Mac's own pending moderator request.
  enum class Pending { None, Share, FullScreen, File, Preview };

  SharingController(SharingEnvironment env, SharingView* view);
  ~SharingController() override;
  SharingController(const SharingController&) = delete;
  SharingController& operator=(const SharingController&) = delete;

  void setView(SharingView* view);
  void setOverlay(MirrorPermissionOverlay* overlay) { overlay_ = overlay; }
  // The multi-receiver picker's selection taken over (updateListForConfirmClick); empty: none.
  void setPickerSelection(std::function<void()> fn) {
    env_.takeOverPickerSelection = fn ? std::move(fn) : [] {};
  }
  // A disconnect is under way (the connected screen's deviceAckTimeout); empty: never.
  void setDeviceAckTimeout(std::function<bool()> fn) {
    env_.deviceAckTimeout = fn ? std::move(fn) : [] { return false; };
  }

  // ---- SharingControl ----
  bool isMirroring() const override;
  SharePhase sharePhase() const override { return phase_; }
  bool isRecasting() const override { return recastCounter_ > 0; }
  bool soundWaits() const override { return sound_.waits(); }
  SoundUnavailable soundUnavailable() const override {
    switch (sound_.state()) {
      case ShareSoundState::NoServer: return SoundUnavailable::NoServer;
      case ShareSoundState::NoDevice: return SoundUnavailable::NoDevice;
      default: return SoundUnavailable::No;
    }
  }
  bool isStarting() const override { return hasRequestedMirror_ && !isMirroring(); }
  bool isCast() const override { return isCast_; }
  void startSharing() override { startCastOperator(); }
  void stopSharing() override { cast_stopCastOperator(); }
  // The cast's capture takes the new source (CastManager::switchSource), the extended display
  // made first; until it runs, and for good when it cannot, the share goes on as it was: its
  // receiver's session, pictures, pause, sound and remote control. With no cast to keep (none
  // made yet) the share starts afresh on the new source.
  void switchSource(int64_t type, uint32_t windowId) override;
  bool isSwitchingSource() const { return switching_ != 0; }
  void stopForMirrorControl() override { resetCastStaus(false, true, true); }
  void stopForDisconnect() override;
  // The re-cast run is over (the connection's recasting flag goes with it).
  void endRecasting() override;
  void recastCancel() override { recastCancelPack(); }
  void exitWaitingRoom() override { exitWaitingRoomStatePack(false); }
  bool screenRecordingGranted() override { return screenRecordingJudgePack(); }
  void stopModeratorRequestTimer() override;

  // ---- Share, stop, pause, full screen ----
  // The Share press (castActionPack): permission, preview check, moderator rule, start.
  void castActionPack();
  // The home screen's Share card (connectSucceed_shareScreenTapped:): the same decision, but
  // where castActionPack starts, the source picker opens.
  void shareScreenTapped();
  // Start toggle: stop when sharing, else start.
  void startCastOperator();
  void startMirror(const krlink::DevicePtr& device);
  void cast_stopCastOperator() { resetCastStaus(true, true, true); }
  void resetCastStaus(bool closeCastMore, bool bringToFront, bool leaveWaitingRoom);
  void cast_pauseCastOperator();
  void cast_fullScreenOperator();
  void sendScreenChange();
  // The multi-receiver picker's confirm.
  void castMoreConfirmBtnClickAction();
  // The cast source menu: 0 main display, 1 extended display, 2 window.
  void setCastSourceType(int64_t type);
  bool screenRecordingJudgePack();

  // ---- Moderator ----
  // The preview press on a receiver whose moderator is asked first (preview model 3, not a
  // safety-version receiver): request 9, the waiting card, the 11 s time-out.
  void requestPreview();
  // The moderated step of the file-share action (the share model decides).
  void fileShareModeratorRule();
  // A press that the receiver's moderator rules decide, made before they are known, is held
  // and runs again once they arrive (true: held, the caller stops here).
  bool awaitReceiverRules(HeldPress control, std::function<void()> press);
  const ReceiverRulesWait& receiverRulesWait() const { return rulesWait_; }
  // The user read the page's word that a held press was dropped unanswered.
  void dismissReceiverUnanswered() { rulesWait_.dismiss(); }
  void replyCastRequest(int64_t answer);
  void closeInteractionTipWindow();
  void iniativeCancelRequestCast();
  void iniativeCancelRequestIfp();
  void iniativeCancelFullScreen();
  void iniativeCancelRequestFileShare();
  // The receiver refused a request made in its safety mode; only a refused preview matters.
  void replySafeModeCastRequest(int64_t reply, int64_t castType);
  void enterWaitingRoomStatePack();
  void exitWaitingRoomStatePack(bool sharingStarted);

  // ---- Recast ----
  void recastCancelPack();

  // cast::CastManagerOperator
  void monitorCallBack(const krlink::DevicePtr& device, int64_t code) override;
  void captureProgress(cast::CaptureProgress progress, const std::string& why) override;

  // ---- State ----
  const std::shared_ptr<cast::CastManager>& castManager() const { return castManager_; }
  bool hasRequestedMirror() const { return hasRequestedMirror_; }
  bool pauseHeld() const { return pauseHeld_; }
  int recastCounter() const { return recastCounter_; }
  const SystemChanges& systemChanges() const { return changes_; }
  ShareSoundState shareSound() const { return sound_.state(); }
  Pending pendingRequest() const { return pending_; }
  bool interactionTimerRunning() const;

 private:
  krlink::DevicePtr device() const;
  void recastOperator();
  // The re-cast under way is over: its window closes and its count starts again.
  void recastDone();
  // The extended display a start asked for was made, or could not be (a start that cannot
  // have it is refused with a word).
  void extendedDisplayMade(uint64_t start, bool ok, const std::optional<foundation::Error>& error);
  void takeSystemChanges();
  void restoreSystemChanges();
  // An outcome of the sound's set-up (main queue).
  void soundReported(const ShareSound::Outcome& outcome);
  void dropCast(bool removeVirtualDisplay);
  void restartInteractionTimer(Pending pending);
  void stopInteractionTimer();
  void warn(const std::string& textKey, const std::string& identifier);
  void startFullScreenOperator();
  void stopFullScreenOperator();

  SharingEnvironment env_;
  SharingView* view_;
  MirrorPermissionOverlay* overlay_ = nullptr;
  std::shared_ptr<cast::CastManager> castManager_;
  bool isCast_ = false;
  bool hasRequestedMirror_ = false;
  int recastCounter_ = 0;
  // How far the cast of this start got: its control connection (0), its video (2). A cast that
  // ends before its video came up failed to start, and the user is told why.
  bool castControlUp_ = false;
  bool castVideoUp_ = false;
  // The receivers' sessions were made again on the running cast (a switch to or from the
  // extended display): a session that ends before its video is up is the receiver refusing
  // the new source.
  bool sessionsRemade_ = false;
  void tellStartFailure(int64_t code);
  // The switch under way ends (the view told how), unless a newer one or the share's end ended
  // it first.
  void switchEnded(uint64_t id, SourceSwitch outcome);
  // The share ends or starts again: a switch under way ends with it.
  void cancelSwitch();
  uint64_t switching_ = 0;  // the switch under way, by number; 0: none
  uint64_t switches_ = 0;
  bool switchingToExtend_ = false;  // the switch under way makes the extended display
  uint64_t starts_ = 0;             // starts that made the extended display, by number
  void setPhase(SharePhase phase);
  SharePhase phase_ = SharePhase::Idle;
  // The user's pause of the share under way. It holds through every re-cast and every start of
  // the share's capture (each cast is made paused and the connection says paused) until the
  // user resumes; the share's end clears it.
  bool pauseHeld_ = false;
  SystemChanges changes_;
  ShareSound sound_{kVirtualAudioDevice,
                    [this](const ShareSound::Outcome& outcome) { soundReported(outcome); }};
  Pending pending_ = Pending::None;
  std::shared_ptr<foundation::Timer> interactionTimer_;
  ReceiverRulesWait rulesWait_;
  std::vector<foundation::Observation> observations_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace session
