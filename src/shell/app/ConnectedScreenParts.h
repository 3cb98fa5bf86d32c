#pragma once

#include <functional>
#include <memory>
#include <string>

#include "files/FileSharingModel.h"
#include "preview/ui/ConnectSucceedPreviewControls.h"
#include "preview/ui/PreviewEnvironment.h"
#include "roomdev/RoomDeviceService.h"
#include "session/SessionServices.h"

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

// What the application's services maker binds; live() everywhere, tests replace parts.
struct ConnectedScreenDeps {
  ConnectedPreviewParts::Deps preview = ConnectedPreviewParts::live();
  krfiles::FileSharingModel::Environment files = krfiles::FileSharingModel::live();
};

// A new connection's services: the file exchange, the preview and the room devices. Sharing
// and the network diagnosis are left to their own parts.
session::SessionServices makeConnectedScreenServices(ConnectedScreenDeps deps = {});

}  // namespace korvia
