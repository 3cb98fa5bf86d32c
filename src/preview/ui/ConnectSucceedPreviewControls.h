#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "preview/ui/MirrorActivePanel.h"
#include "preview/ui/PreviewEnvironment.h"
#include "preview/ui/VerticalHostPreviewWindowController.h"
#include "roomdev/RoomDeviceService.h"
#include "session/SessionServices.h"

namespace preview {

// The connected screen's preview and room-device controls: the preview and camera buttons with
// their refusals, the choice between the embedded panel (rotation 0 or 180) and the portrait
// window (90 or 270), reopening the preview in the fitting form after a rotation change, and
// the reaction to the room devices' status. Preview and room devices exclude each other. The
// room devices are reached only through roomdev::RoomDeviceService. Main queue only.
class ConnectSucceedPreviewControls : public session::PreviewControl,
                                      public roomdev::BYOMManagerOperator {
 public:
  // What it needs of the connected screen that hosts it.
  struct Screen {
    // The screen's window (dialogs and the portrait window are placed over it).
    std::function<QWidget*()> window;
    // Shows the embedded panel as the screen's page in place of its own content; nullptr gives
    // the screen its content back.
    std::function<void(QWidget* page)> showPage;
    // Without showPage: where the embedded panel is shown (made as its child, filling it).
    std::function<QWidget*()> panelHost;
    std::function<bool()> isWarnWindowVisible;
    std::function<void()> closeRequestWindow;
    // The shared warning (localisation keys of text and button, identifier).
    std::function<void(const std::string&, const std::string&, const std::string&)> creatWarnWindow;
    // The moderator's rule for a preview press; true when the press may go on (the allow
    // branch). Without one the press goes on.
    std::function<bool()> moderatorAllowsPreview;
    // The room-device button (and the casting panel's camera button): image name, enabled.
    std::function<void(const std::string&, bool)> setByomButton;
    // Whether the room microphone, on, waits for the sound server (the casting panel says so).
    std::function<void(bool waits)> setRoomMicrophoneWaits;
    // The camera driver needs the user's approval first: shows the approval tip.
    std::function<void()> showApproveCamTip;
  };

  ConnectSucceedPreviewControls(PreviewEnvironment env, roomdev::RoomDeviceService* roomDevices,
                                Screen screen);
  ~ConnectSucceedPreviewControls() override;

  void connectSucceed_ifpButtonClickAction();
  void byomBtnClickPack();
  void judgeIfpReconnect();

  // session::PreviewControl
  bool hasPortraitWindow() const override {
    return verticalHostPreviewWindowController_ != nullptr;
  }
  void closePortraitWindow() override;
  bool isMirrorActiveUIVisible() const override;
  void endMirrorActiveUI() override;
  void startIfpOperator(int64_t type) override;
  void serverRotationChanged(int64_t rotation) override;
  bool previewStartedRecently() const override { return isStartPreviewFlag_; }
  bool previewEndedRecently() const override;

  // roomdev::BYOMManagerOperator
  void byomStatusChangedEvent(roomdev::ByomStatus status) override;
  void roomMicrophoneWaitsForSoundServer(bool waits) override;

  MirrorActivePanel* mirrorActivePanel() const { return panel_; }
  VerticalHostPreviewWindowController* verticalHostPreviewWindowController() const {
    return verticalHostPreviewWindowController_.get();
  }

 private:
  void warn(const std::string& textKey, const std::string& identifier);
  void changeToHostPreview();
  void changeToVerticalHostPreview();
  void bringPortraitToFront();
  krlink::DevicePtr receiver() const;

  PreviewEnvironment env_;
  roomdev::RoomDeviceService* roomDevices_;
  Screen screen_;
  QPointer<MirrorActivePanel> panel_;
  std::unique_ptr<VerticalHostPreviewWindowController> verticalHostPreviewWindowController_;
  bool isStartPreviewFlag_ = false;
  std::shared_ptr<foundation::Timer> resetStartPreviewFlagTimer_;
  foundation::TimePoint lastPreviewEnd_{};
  bool previewEnded_ = false;
  int32_t currentIsServerCameraAvaliable_ = -1;
  int32_t currentIsServerByomAlled_ = -1;
  foundation::Observation ifpWindowWillClose_;
  std::shared_ptr<ConnectSucceedPreviewControls*> alive_;
};

}  // namespace preview
