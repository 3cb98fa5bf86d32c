#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "session/ReceiverRulesWait.h"
#include "session/SharingPanelRules.h"
#include "shell/ConnectedScreen.h"

class QWidget;

// What the connected screen asks of the parts of a session that other screens own: sharing,
// the receiver-screen preview, the room devices, the network diagnosis, the file server and the
// list page it hands back to. Each is a small interface whose methods do nothing by default, so
// a part that is not built yet is simply absent; tests plug in recording fakes.
namespace session {

// The receiver list page: takes over after a disconnect. It records the connection in the
// history, clears the current receiver, shows the pages before a connection and restarts
// discovery.
using ConnectSucceedOperator = korvia::ConnectSucceedOperator;

// What the connected screen lends the parts it hosts once its view exists: its view (dialogs
// and windows go over its window), the place for an embedded panel, and its shared dialogs.
struct SessionHost {
  std::function<QWidget*()> view;
  std::function<QWidget*()> panelHost;
  // Shows a part's page (the receiver's screen) instead of the screen's own content: the page
  // takes the content area of the screen's stacked layout, above the bottom bar; nullptr brings
  // the screen's own content back. Empty: the part lays its page into panelHost itself.
  std::function<void(QWidget* page)> showPage;
  // The shared warning: text key, button key, identifier.
  std::function<void(const std::string&, const std::string&, const std::string&)> warn;
  std::function<bool()> isWarnWindowVisible;
  std::function<void()> closeRequestWindow;
  // The moderator is asked for a preview (request 9 with its waiting card and time-out); empty
  // when the screen has no moderator requests of its own.
  std::function<void()> requestPreview;
  // The moderated step of the file-share action (the share model's table, with the request,
  // its time-out and the approval opening the chooser); empty: the file exchange's own.
  std::function<void()> fileShareModeratorRule;
  // A press that the moderator's rules decide, made before the receiver has told them: held
  // and run again once they are known, the pressed control showing that it waits (true: held,
  // the caller stops). Empty: never held.
  std::function<bool(HeldPress control, std::function<void()> press)> awaitReceiverRules;
  // The room-camera buttons' picture and enabled state (the casting panel's camera button).
  std::function<void(const std::string& imageName, bool enabled)> setByomButton;
  // Whether the room microphone, on, waits for the sound server (the casting panel says so).
  std::function<void(bool waits)> setRoomMicrophoneWaits;
};

// Sharing (the cast session and its panels).
class SharingControl {
 public:
  virtual ~SharingControl() = default;
  virtual SharePhase sharePhase() const { return SharePhase::Idle; }
  // A share whose receiver stopped answering is being started again.
  virtual bool isRecasting() const { return false; }
  // The share's sound waits for the sound server (its set-up is under way, or the server did not
  // answer and it is tried again): none of it goes out, whatever the user chose.
  virtual bool soundWaits() const { return false; }
  // Why none of this computer's sound goes out for the share beyond a wait: no sound server runs,
  // or it gave no virtual device (only what comes on the sound's datagram port goes).
  virtual SoundUnavailable soundUnavailable() const { return SoundUnavailable::No; }
  // A cast session exists and is busy (isMirroring).
  virtual bool isMirroring() const { return false; }
  // A start is under way but not running yet (hasRequestedMirror without a busy session).
  virtual bool isStarting() const { return false; }
  // isCast: set when sharing starts, cleared by every stop, recast and disconnect.
  virtual bool isCast() const { return false; }
  // Starts sharing from idle (the start toggle; a receiver's start command or an accepted
  // invitation).
  virtual void startSharing() {}
  // cast_stopCastOperator.
  virtual void stopSharing() {}
  // The source picker's Start on another source while sharing: the running share takes it once
  // it runs, and goes on as it was when it cannot; the screen is told how it ended
  // (SharingView::sourceSwitchEnded). Source types as the connection holds them.
  virtual void switchSource(int64_t type, uint32_t windowId) {}
  // stopCastOperatorForMirrorControl: stops and brings the main window to the front.
  virtual void stopForMirrorControl() {}
  // The disconnect's stop: stops every receiver session and removes the virtual display,
  // restores the audio output, releases the display-sleep assertion, clears the casting flag,
  // hides the floating bar and closes the multi-receiver picker.
  virtual void stopForDisconnect() {}
  // Ends recasting: the attempt counter returns to 0.
  virtual void endRecasting() {}
  // The user gave up reconnecting (recastCancelPack).
  virtual void recastCancel() {}
  // Leaves the moderator's waiting room (exitWaitingRoomStatePack: NO).
  virtual void exitWaitingRoom() {}
  // The screen-recording right (screenRecordingJudgePack): false after asking for it.
  virtual bool screenRecordingGranted() { return true; }
  // The disconnect: a moderator request still waiting is dropped with its 11 s time-out.
  virtual void stopModeratorRequestTimer() {}
  // The casting panel's full-screen controls follow the receiver's multi-screen mode.
  virtual void multiScreenChanged(int32_t multiScreenModel) {}
  // The while-sharing panel's full-screen button follows the receiver's cast status.
  virtual void castStatusChanged(int32_t castStatus) {}
  // The casting panel's receiver name.
  virtual void receiverNameChanged(const std::string& name) {}
};

// The receiver-screen preview.
class PreviewControl {
 public:
  virtual ~PreviewControl() = default;
  // Called once, when the screen's view has been built (before the set-up).
  virtual void attachHost(const SessionHost& host) {}
  // The screen's preview button.
  virtual void previewButtonClick() {}
  // A room-camera button (the casting panel's): starts or stops the room camera.
  virtual void byomBtnClick() {}
  virtual bool hasPortraitWindow() const { return false; }
  virtual void closePortraitWindow() {}
  virtual bool isMirrorActiveUIVisible() const { return false; }
  virtual void endMirrorActiveUI() {}
  // connectSucceed_endMirrorPermissionFlow and hiding mirrorPermissionOverlay.
  virtual void endMirrorPermissionFlow() {}
  virtual void hideMirrorPermissionOverlay() {}
  // startIfpOperator: 1 by the user, 2 asked for by the receiver.
  virtual void startIfpOperator(int64_t type) {}
  // serverRotationChangedOperatePack.
  virtual void serverRotationChanged(int64_t rotation) {}
  // A preview started, or ended, less than 3 s ago.
  virtual bool previewStartedRecently() const { return false; }
  virtual bool previewEndedRecently() const { return false; }
};

// The room devices (camera and microphone of the receiver's room).
class RoomDevices {
 public:
  virtual ~RoomDevices() = default;
  virtual void startBYOM(const std::string& receiverIp) {}
  virtual void closeBYOM(bool camera, bool microphone) {}
  virtual void quitBYOM() {}
  // stopBYOMPack: stops feeding the virtual camera and closes the control client.
  virtual void stopBYOMPack() {}
};

// The network-quality measure and its window.
class NetworkDiagnosis {
 public:
  virtual ~NetworkDiagnosis() = default;
  virtual void startMonitoringHost(const std::string& host) {}
  virtual void stopMonitoring() {}
  virtual void resetDiagnosis() {}
  virtual void dismissWindowIfNeeded() {}
  // What the signal icon shows: the picture's name and its two-line tooltip.
  virtual std::string signalImageName() const { return "ic_signal_yellow"; }
  virtual std::string signalTooltip() const { return {}; }
  // A click on the signal icon: the diagnosis window over the given window.
  virtual void showWindow(QWidget* over) {}
};

// The file exchange of the session.
class FileSharing {
 public:
  virtual ~FileSharing() = default;
  // Called once, when the screen's view has been built (before the set-up).
  virtual void attachHost(const SessionHost& host) {}
  // The screen's file-share button.
  virtual void fileShareButtonClick() {}
  // Opens the file chooser (the moderator approved a file share).
  virtual void shareFileItemsPack() {}
  virtual void initHttpServer() {}
  virtual void closeFilePanel() {}
};

// Everything a session uses; a missing part is replaced by one that does nothing.
struct SessionServices {
  std::shared_ptr<SharingControl> sharing;
  std::shared_ptr<PreviewControl> preview;
  std::shared_ptr<RoomDevices> roomDevices;
  std::shared_ptr<NetworkDiagnosis> diagnosis;
  std::shared_ptr<FileSharing> files;
  // The TCP port of the direct-cast heartbeat (tests use the fake's port).
  uint16_t directCastPort = 51060;

  // Fills every missing part with the do-nothing one.
  SessionServices& completed();
};

}  // namespace session
