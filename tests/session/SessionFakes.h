/*
 * Lets a test steer what a session sees and read back what the session asked for. Commands mostly
 * leave a string in a public, ordered list, while queries answer from public fields the test sets.
 * A few calls also change such a field, as the real part would: a disconnect ends mirroring,
 * closing the portrait window clears its flag, and a hand-back clears the current receiver.
 * resetLinkObjects is for the end of a test, once its screens are destroyed, because the link
 * objects are shared by the whole process.
 */
#pragma once

#include <string>
#include <vector>

#include "link/DataManage.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KRGlobalSocket.h"
#include "platform/foundation/DispatchQueue.h"
#include "session/ConnectedSession.h"
#include "session/SessionServices.h"

// Recording stand-ins for the parts of a session that other screens own.
namespace sessiontest {

// Queries are not logged, so calls holds commands only. startSharing and stopSharing leave the
// flags alone: after a stop isMirroring() still answers true until the test clears mirroring.
struct RecordingSharing : session::SharingControl {
  bool mirroring = false;
  bool starting = false;
  bool recordingGranted = true;
  std::vector<std::string> calls;
  bool screenRecordingGranted() override { return recordingGranted; }
  void stopModeratorRequestTimer() override { calls.push_back("stopModeratorRequestTimer"); }
  bool isMirroring() const override { return mirroring; }
  bool isStarting() const override { return starting; }
  // Answers from the same flag as isMirroring, so the two cannot differ in a test.
  bool isCast() const override { return mirroring; }
  void startSharing() override { calls.push_back("start"); }
  void stopSharing() override { calls.push_back("stop"); }
  void stopForMirrorControl() override { calls.push_back("stopForMirrorControl"); }
  // The one command here that changes a flag, so code that asks after a disconnect finds mirroring
  // over.
  void stopForDisconnect() override {
    calls.push_back("stopForDisconnect");
    mirroring = false;
  }
  void endRecasting() override { calls.push_back("endRecasting"); }
  void exitWaitingRoom() override { calls.push_back("exitWaitingRoom"); }
  // Compares whole strings: count("stop") does not include "stopForDisconnect". Each comparison
  // adds 0 or 1.
  int count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call;
    return n;
  }
};

// Sharing as far as the sharing panel asks: the share's phase, set by the test.
struct PhasedSharing : session::SharingControl {
  // The fields are independent. Setting the phase does not touch mirroring, so a test that needs
  // both to agree sets both.
  session::SharePhase phase = session::SharePhase::Connecting;
  bool soundWaiting = false;
  session::SoundUnavailable soundMissing = session::SoundUnavailable::No;
  bool mirroring = false;
  session::SharePhase sharePhase() const override { return phase; }
  bool isMirroring() const override { return mirroring; }
  bool soundWaits() const override { return soundWaiting; }
  session::SoundUnavailable soundUnavailable() const override { return soundMissing; }
};

struct RecordingPreview : session::PreviewControl {
  bool portrait = false;
  std::vector<std::string> calls;
  bool hasPortraitWindow() const override { return portrait; }
  void closePortraitWindow() override {
    calls.push_back("closePortrait");
    portrait = false;
  }
  // The number follows without a space, so type 2 is logged as "start2".
  void startIfpOperator(int64_t type) override { calls.push_back("start" + std::to_string(type)); }
  // Keeps the host it was given, so a test can reach the session through it; the call is not
  // logged.
  void attachHost(const session::SessionHost& h) override { host = h; }
  void byomBtnClick() override { calls.push_back("byom"); }
  session::SessionHost host;
  void endMirrorPermissionFlow() override { calls.push_back("endPermissionFlow"); }
};

struct RecordingRoomDevices : session::RoomDevices {
  std::vector<std::string> calls;
  void startBYOM(const std::string& ip) override { calls.push_back("start " + ip); }
  // Logged as plain "close"; which of the two devices was meant is not recorded.
  void closeBYOM(bool camera, bool microphone) override { calls.push_back("close"); }
  void quitBYOM() override { calls.push_back("quit"); }
  // Sets an atomic flag instead of adding to calls, which has no lock, so this call can come from
  // another thread while the test polls the flag.
  void stopBYOMPack() override { stopped.store(true); }
  std::atomic<bool> stopped{false};
};

struct RecordingDiagnosis : session::NetworkDiagnosis {
  std::vector<std::string> calls;
  void startMonitoringHost(const std::string& host) override { calls.push_back("start " + host); }
  void stopMonitoring() override { calls.push_back("stop"); }
};

// invitationShowing follows the calls: showInvitation sets it and closeRequestWindow clears it, so
// code that asks isInvitationShowing gets a consistent answer.
struct RecordingView : session::SessionView {
  std::vector<std::string> names;
  std::vector<bool> previewHidden;
  std::vector<std::string> warnings;  // identifiers
  std::vector<std::string> invitations;
  bool invitationShowing = false;
  int requestClosed = 0;
  void receiverNameChanged(const std::string& name) override { names.push_back(name); }
  void setPreviewButtonHidden(bool hidden) override { previewHidden.push_back(hidden); }
  void showWarn(const std::string& text, const std::string& button,
                const std::string& identifier) override {
    // Only the identifier is kept; the text and the button title are dropped.
    warnings.push_back(identifier);
  }
  void showInvitation(const std::string& inviter) override {
    invitations.push_back(inviter);
    invitationShowing = true;
  }
  bool isInvitationShowing() const override { return invitationShowing; }
  void closeRequestWindow() override {
    // Counts every call, also when no invitation was showing.
    ++requestClosed;
    invitationShowing = false;
  }
};

// The list page: counts hand-backs (each records the history once) and clears the receiver.
struct RecordingListPage : session::ConnectSucceedOperator {
  int handBacks = 0;
  std::vector<std::string> endedBy;  // receivers that disconnected this computer
  void disConnectOperator() override {
    ++handBacks;
    // The receiver is already gone when this returns, so whatever the caller does next finds no
    // current device.
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
  }
  // Only notes the name; it neither counts as a hand-back nor clears the receiver.
  void receiverEndedConnection(const std::string& name) override { endedBy.push_back(name); }
};

// After a test's screens are gone: the link's process-wide channel objects and the current
// connection cleared, and what that queued on the main queue run, before the fakes stop.
inline void resetLinkObjects() {
  krlink::ConnectManage::sharedConnectManage().reset();
  krlink::KRGlobalSocket::sharedInstance().reset();
  krlink::DataManage::sharedDataManage().setCurrentConnection(nullptr);
  // Last, so that work queued by any of the three steps above runs here and not in the next test.
  foundation::DispatchQueue::main().drain();
}

}  // namespace sessiontest
