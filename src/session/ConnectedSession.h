#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/Device.h"
#include "link/ReceiverConnection.h"
#include "platform/foundation/NotificationCenter.h"
#include "session/SessionServices.h"

namespace foundation {
class Timer;
}

namespace session {

class DirectCastHeartbeat;

// What the session shows; the connected screen implements it (tests record it). Texts are
// passed as localisation keys; the view looks them up.
class SessionView {
 public:
  virtual ~SessionView() = default;
  virtual void receiverNameChanged(const std::string& name) {}
  // The preview button is hidden for a receiver that can't be previewed.
  virtual void setPreviewButtonHidden(bool hidden) {}
  virtual void updateUIForServerType() {}
  virtual void bringMainWindowToFront() {}
  // creatWarnWindow:buttonTittle:buttonIdentify:.
  virtual void showWarn(const std::string& textKey, const std::string& buttonKey,
                        const std::string& identifier) {}
  virtual void closeWarnWindow() {}
  // The identifier of the warning on show; empty when none is visible.
  virtual std::string visibleWarnIdentifier() const { return {}; }
  // creatRequestWindow: with "cast_serverInviteCast" for the inviter.
  virtual void showInvitation(const std::string& inviterName) {}
  virtual bool isInvitationShowing() const { return false; }
  // Closes the request window; an invitation on show gets its ordinary titles back.
  virtual void closeRequestWindow() {}
  virtual void closePermissionWindow() {}
  virtual void closeReconnectingWindow() {}
  virtual void closeLogWindow() {}
  // Messages that said the receiver is connected go with the connection.
  virtual void hideToasts() {}
  // setIgnoreWindowMouseEvent: NO.
  virtual void stopIgnoringWindowMouseEvents() {}
  // Ends the picker's search for further receivers, which runs for as long as the connection.
  virtual void stopPickerSearch() {}
};

// The state and lifecycle of one connection, the model behind ConnectSucceedViewController:
// set-up, the receiver's pushes, the direct-cast heartbeat, invitations and the disconnect.
// No Qt. Main thread only.
//
// The session is the one writer of its connection's session state: it turns what the channels
// report into the connection's events (not answering, answering again, given up, ended), and
// the screen shows the state from the connection's signal.
//
// Lifecycle: made by the connected screen for its connection, set up once (setUp), torn
// down once (cast_disConnectOperator). The teardown removes every observation, stops every
// timer, closes the direct-cast socket, and hands back to the list page exactly once; a
// second teardown does nothing. Work queued before the teardown (the receiver's commands, the
// next-turn disconnect) checks that the session is still alive and not torn down.
class ConnectedSession {
 public:
  // The invitation window's and the moderator request's time-out.
  static constexpr double kInteractionSeconds = 11.0;
  // The channels close this long after the goodbyes were written.
  static constexpr double kChannelCloseDelay = 0.25;
  static constexpr double kRoomDeviceStopDelay = 0.3;
  static constexpr double kEnterPreviewDelay = 0.5;

  // Without a connection the set-up takes the current one.
  ConnectedSession(SessionServices services, SessionView* view,
                   krlink::ReceiverConnectionPtr connection = nullptr);
  ~ConnectedSession();
  ConnectedSession(const ConnectedSession&) = delete;
  ConnectedSession& operator=(const ConnectedSession&) = delete;

  // The set-up sequence for the current receiver (viewDidLoad).
  void setUp();
  void setDelegate(ConnectSucceedOperator* delegate) { delegate_ = delegate; }
  ConnectSucceedOperator* delegate() const { return delegate_; }

  // ---- The receiver's pushes ----
  void sendClientInformation();
  void tvMirrorModelChange();
  void castModelChange(int64_t value);
  void multiScreenChange();
  void castStatusChange();
  void mirrorControlChange();
  void replyClientInfo();
  void reportInfo();
  void disconnectByRx(int64_t code);
  // The system is about to sleep: sharing stops, the connection stays. After waking: a log line.
  void receiveSleepNote();
  void receiveWakeNote();
  // The main window became key (windowDidShow:).
  void mainWindowDidBecomeKey();
  void enterMirrorControl();

  // ---- Direct-cast commands (on the main queue) ----
  void directCastCommand(int64_t command);

  // ---- Invitations ----
  void inviteCast(const std::string& inviterName);
  void confirmInviteCast();
  void cancelInviteCast();
  // The receiver withdrew its invitation.
  void cancelCastInvite();
  void closeRequestInteractionTipWindow();

  // ---- Disconnect ----
  void disconnectButtonClickAction();
  void cast_disConnectOperator();

  // ---- State ----
  // Where the session is in its life. Forward only: made, set up (Live), the receiver's own
  // disconnect queued (EndingByReceiver: the teardown then sends it no leave message), torn
  // down, handed back to the list page.
  enum class Phase { Created, Live, EndingByReceiver, TornDown, HandedBack };
  // A preview the receiver asked for while this computer shared waits until the main window is
  // key again.
  enum class ReceiverPreview { None, WaitingForMainWindow };
  // How the current share was asked for: by this computer or by accepting an invitation.
  enum class ShareOrigin { ThisComputer, Invitation };

  Phase phase() const { return phase_; }
  ReceiverPreview receiverPreview() const { return receiverPreview_; }
  ShareOrigin shareOrigin() const { return shareOrigin_; }
  // The receiver runs moderator mode, while the session is live.
  bool isSupportMasterControl() const;
  // The teardown will send the goodbyes of a disconnect made here.
  bool isIniativeDisconnect() const { return phase_ != Phase::EndingByReceiver; }
  bool deviceAckTimeout() const { return isTornDown(); }
  bool isNeedEnterPreview() const {
    return receiverPreview_ == ReceiverPreview::WaitingForMainWindow;
  }
  bool isInvitedCast() const { return shareOrigin_ == ShareOrigin::Invitation; }
  bool isTornDown() const { return phase_ >= Phase::TornDown; }
  bool invitationTimerRunning() const;
  const krlink::DevicePtr& device() const { return device_; }
  const krlink::ReceiverConnectionPtr& connection() const { return connection_; }
  DirectCastHeartbeat* directCast() const { return directCast_.get(); }
  // Observations this session holds (every one is removed by the teardown).
  size_t observationCount() const { return observations_.size(); }
  const SessionServices& services() const { return services_; }

  // Sessions alive in the process.
  static int liveCount();

 private:
  void initValue();
  void initListen();
  void observe(const std::string& name, std::function<void(const foundation::Notification&)> fn);
  void stopRequestInteractionTipWindowTimer();
  void connectSucced_disconnect();
  void handBack();
  bool isMirroring() const;
  // The channels' reports on whether the receiver answers.
  void watchLink();
  void linkEvent(krlink::SessionEvent event);
  void sessionStateChanged(krlink::SessionState state);
  // The direct-cast heartbeat's word on a receiver without the JSON channel.
  void receiverFellSilent(double secondsSilent);
  void receiverAnswersAgain();
  // The one writer of phase_; a step back is refused.
  void enter(Phase phase);

  SessionServices services_;
  SessionView* view_;
  ConnectSucceedOperator* delegate_ = nullptr;
  krlink::ReceiverConnectionPtr connection_;
  krlink::DevicePtr device_;
  krlink::ReceiverConnection::Observation stateObservation_;
  // Without the JSON channel nothing else gives up on a receiver that stopped answering.
  std::shared_ptr<foundation::Timer> giveUpTimer_;
  // How long the receiver had been silent when the heartbeat said so.
  double silentFor_ = 0;
  std::vector<foundation::Observation> observations_;
  std::shared_ptr<DirectCastHeartbeat> directCast_;
  std::shared_ptr<foundation::Timer> requestInteractionTipWindowTimer_;
  // Alive while this object is; queued work holds it weakly.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  uint64_t generation_ = 0;

  Phase phase_ = Phase::Created;
  // Written by the receiver's preview request and enterMirrorControl.
  ReceiverPreview receiverPreview_ = ReceiverPreview::None;
  // Written by an accepted invitation and the disconnect button.
  ShareOrigin shareOrigin_ = ShareOrigin::ThisComputer;
  // An update of what the receiver's information shows is queued (one covers any number of
  // messages).
  bool clientInfoQueued_ = false;
  bool reportInfoQueued_ = false;
};

}  // namespace session
