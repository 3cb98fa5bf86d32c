#pragma once

#include <functional>
#include <memory>
#include <string>

#include "files/FileSharingModel.h"
#include "link/ReceiverConnection.h"
#include "preview/ui/ConnectSucceedPreviewControls.h"
#include "preview/ui/PreviewEnvironment.h"
#include "roomdev/RoomDeviceService.h"
#include "session/SessionServices.h"
#include "shell/KRNetworkDiagnosisManager.h"
#include "shell/NetworkDiagnosisWindowController.h"

namespace korvia {

// The preview of one connection, as the connected screen sees it. The preview controls need the
// screen's view, so they are made when the screen attaches; until then every question is
// answered as "no preview". Main thread only.
class ConnectedPreviewParts : public session::PreviewControl {
 public:
  struct Deps {
    preview::PreviewEnvironment env;
    // Null: the process's room devices.
    roomdev::RoomDeviceService* roomDevices = nullptr;
    // The JSON channel's "requestCast" (9 asks the moderator to allow a preview).
    std::function<void(int64_t)> requestCast;
    // The camera driver tip over the given window.
    std::function<void(QWidget*)> showApproveCamTip;
  };
  static Deps live();

  explicit ConnectedPreviewParts(Deps deps);
  ~ConnectedPreviewParts() override;

  preview::ConnectSucceedPreviewControls* controls() const { return controls_.get(); }
  // The moderator's preview rule; true when the press may open the preview.
  bool moderatorAllowsPreview();

  // session::PreviewControl
  void attachHost(const session::SessionHost& host) override;
  void previewButtonClick() override;
  void byomBtnClick() override;
  bool hasPortraitWindow() const override;
  void closePortraitWindow() override;
  bool isMirrorActiveUIVisible() const override;
  void endMirrorActiveUI() override;
  void startIfpOperator(int64_t type) override;
  void serverRotationChanged(int64_t rotation) override;
  bool previewStartedRecently() const override;
  bool previewEndedRecently() const override;

  roomdev::RoomDeviceService& rooms();

 private:
  Deps deps_;
  session::SessionHost host_;
  std::unique_ptr<preview::ConnectSucceedPreviewControls> controls_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// The room devices of one connection. The preview controls are their status delegate while the
// connection lasts (set at the start, on the main thread). The disconnect's last stop runs off
// the main thread, so this holds the preview only weakly and never destroys it.
class ConnectedRoomDevices : public session::RoomDevices {
 public:
  // Null: the process's room devices.
  ConnectedRoomDevices(roomdev::RoomDeviceService* service,
                       std::weak_ptr<ConnectedPreviewParts> preview)
      : service_(service), preview_(std::move(preview)) {}
  void startBYOM(const std::string& receiverIp) override;
  void closeBYOM(bool camera, bool microphone) override { service().closeBYOM(camera, microphone); }
  void quitBYOM() override { service().quitBYOM(); }
  void stopBYOMPack() override;

 private:
  roomdev::RoomDeviceService& service();

  roomdev::RoomDeviceService* service_;
  std::weak_ptr<ConnectedPreviewParts> preview_;
};

// The network diagnosis of one connection over the process's measure and window. Starting it
// also hooks this connection to the JSON channel's heartbeat round trips, the measure's
// fallback when ICMP can't run.
class ConnectedNetworkDiagnosis : public session::NetworkDiagnosis,
                                  public krlink::channel::HeartbeatRttSink {
 public:
  // Null: the process's manager and window.
  explicit ConnectedNetworkDiagnosis(KRNetworkDiagnosisManager* manager = nullptr,
                                     NetworkDiagnosisWindowController* window = nullptr);
  // Unhooks from the JSON channel unless a newer connection has hooked in since.
  ~ConnectedNetworkDiagnosis() override;
  void pushHeartbeatRttSample(int64_t milliseconds) override {
    manager_.pushHeartbeatRttSample(milliseconds);
  }
  void startMonitoringHost(const std::string& host) override;
  void stopMonitoring() override { manager_.stopMonitoring(); }
  void resetDiagnosis() override { manager_.resetDiagnosis(); }
  void dismissWindowIfNeeded() override;
  std::string signalImageName() const override { return manager_.signalImageName(); }
  std::string signalTooltip() const override { return manager_.signalTooltip(); }
  void showWindow(QWidget* over) override;

 private:
  NetworkDiagnosisWindowController& window();

  KRNetworkDiagnosisManager& manager_;
  NetworkDiagnosisWindowController* window_;
};

// The application's file exchange: live, with the running file server announced through Avahi
// where a daemon runs.
inline krfiles::FileSharingModel::Environment announcedFileSharing() {
  auto env = krfiles::FileSharingModel::live();
  env.makePublisher = krfiles::makeAvahiPublisher;
  return env;
}

// What the application's services maker binds; live() everywhere, tests replace parts (and
// leave the announcement out: tests never announce on the host's network).
struct ConnectedScreenDeps {
  ConnectedPreviewParts::Deps preview = ConnectedPreviewParts::live();
  krfiles::FileSharingModel::Environment files = announcedFileSharing();
};

// The question a receiver's remote-control records raise before the user allowed it: the
// shell's shared permission window, shown on its own (not over a parent) above the other
// windows, and withdrawn unanswered when the share that asked ends. Installed for every cast
// the process makes (`cast::RemoteControlEnvironment`); remove before the windows go.
void installRemoteControlPrompt();
void removeRemoteControlPrompt();

// A new connection's services: the file exchange, the preview, the room devices and the
// network diagnosis. Sharing is left to its own part. With a connection, the file exchange and
// the preview read its receiver, not whichever is current.
session::SessionServices makeConnectedScreenServices(
    ConnectedScreenDeps deps = {}, krlink::ReceiverConnectionPtr connection = nullptr);

}  // namespace korvia
