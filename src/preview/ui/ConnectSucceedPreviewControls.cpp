/*
 * Decides in which form the receiver's screen is previewed and when the room camera may run. The
 * two exclude each other through state shared in KorviaGlobal: a preview start is refused while
 * the byom state is 1, and the camera button is refused while the host preview value is 1 or more.
 * A preview press or a rotation change can lead to startIfpOperator, which reads the receiver's
 * rotation and picks the panel or the portrait window. Timers, delayed calls and the close
 * observer hold alive_ weakly, so one that fires after destruction does nothing.
 */
#include "preview/ui/ConnectSucceedPreviewControls.h"

#include <QVBoxLayout>

#include "link/KorviaGlobal.h"
#include "link/channel/ConnectManage.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"

namespace preview {

namespace {
// Exact matches only: any other value, such as the -1 callers use for a missing receiver, is
// neither landscape nor portrait.
bool landscape(int64_t r) { return r == 0 || r == 180; }
bool portrait(int64_t r) { return r == 90 || r == 270; }
}  // namespace

ConnectSucceedPreviewControls::ConnectSucceedPreviewControls(
    PreviewEnvironment env, roomdev::RoomDeviceService* roomDevices, Screen screen)
    : env_(std::move(env)),
      roomDevices_(roomDevices),
      screen_(std::move(screen)),
      alive_(std::make_shared<ConnectSucceedPreviewControls*>(this)) {
  std::weak_ptr<ConnectSucceedPreviewControls*> alive = alive_;
  // Every end of a preview: the portrait window's controller goes, the preview type is
  // cleared, and a new start waits 3 s (previewEndedRecently).
  ifpWindowWillClose_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "ifpWindowWillClose", [alive](const foundation::Notification&) {
        auto self = alive.lock();
        if (!self) return;
        ConnectSucceedPreviewControls& me = **self;
        me.previewEnded_ = true;
        me.lastPreviewEnd_ = foundation::now();
        // The notification alone does not prove that the portrait window ended, so the controller
        // is dropped only if it reports itself closed.
        if (me.verticalHostPreviewWindowController_ &&
            me.verticalHostPreviewWindowController_->isClosed()) {
          // Released after the notification's other observers have run.
          std::shared_ptr<VerticalHostPreviewWindowController> done(
              std::move(me.verticalHostPreviewWindowController_));
          // The empty block holds the last reference, so the controller is destroyed after this
          // turn of the main queue and not while its own close may still be on the stack. It is a
          // shared_ptr because a captured unique_ptr would make the block impossible to copy.
          foundation::DispatchQueue::main().async([done] {});
          krlink::KorviaGlobal::setIsHostPreview(0);
        }
      });
}

ConnectSucceedPreviewControls::~ConnectSucceedPreviewControls() {
  // Goes first, so that no callback can lock the token during the rest of the teardown.
  alive_.reset();
  if (resetStartPreviewFlagTimer_) resetStartPreviewFlagTimer_->invalidate();
  // The service is not owned here and may live on; it must not keep a pointer to this object.
  if (roomDevices_) roomDevices_->setDelegate(nullptr);
}

// Null when there is no receiver or no callback to ask, so callers check the result.
krlink::DevicePtr ConnectSucceedPreviewControls::receiver() const {
  return env_.currentReceiver ? env_.currentReceiver() : nullptr;
}

void ConnectSucceedPreviewControls::warn(const std::string& textKey,
                                         const std::string& identifier) {
  if (screen_.closeRequestWindow) screen_.closeRequestWindow();
  if (screen_.creatWarnWindow) screen_.creatWarnWindow(textKey, "ConfirmButton", identifier);
}

// previewEnded_ tells a real end time from the default value held before the first end. With an
// end at 10 s this is true at 12.9 s and false from 13 s on.
bool ConnectSucceedPreviewControls::previewEndedRecently() const {
  return previewEnded_ && foundation::now() - lastPreviewEnd_ < foundation::seconds(3.0);
}

void ConnectSucceedPreviewControls::bringPortraitToFront() {
  if (!verticalHostPreviewWindowController_) return;
  QWidget* w = verticalHostPreviewWindowController_->window();
  w->show();
  w->raise();
  w->activateWindow();
}

// While a preview runs, a press starts nothing: it raises the portrait window, or does nothing
// when the rotation is landscape.
void ConnectSucceedPreviewControls::connectSucceed_ifpButtonClickAction() {
  if (screen_.isWarnWindowVisible && screen_.isWarnWindowVisible()) return;
  krlink::DevicePtr device = receiver();
  if (krlink::KorviaGlobal::getIsHostPreview() >= 1) {
    const int64_t rotation = device ? device->serverRotation : -1;
    if (portrait(rotation)) {
      bringPortraitToFront();
    } else if (!landscape(rotation)) {
      KLOG_WARN("get server rotation error!");
    }
    return;
  }
  if (device && device->hardCodeState == 0) {
    warn("IfpExitAbnormalTips", "IfpForbid_forbid_hardCode");
    return;
  }
  if (screen_.moderatorAllowsPreview && !screen_.moderatorAllowsPreview()) return;
  startIfpOperator(1);
}

void ConnectSucceedPreviewControls::startIfpOperator(int64_t type) {
  if (krlink::KorviaGlobal::getByomState() == 1) {
    KLOG_INFO("Current device is byoming, not support ifp!");
    warn("Byom_Exclude_Reverse", "forbid_byomExcludeReverse");
    return;
  }
  // Set after the byom refusal, so a refused start does not count as a recent one.
  isStartPreviewFlag_ = true;
  // Each start restarts the 3 s. With starts at 0 s and 2 s the flag falls at 5 s; the first
  // timer, left running, would clear it at 3 s.
  if (resetStartPreviewFlagTimer_) resetStartPreviewFlagTimer_->invalidate();
  std::weak_ptr<ConnectSucceedPreviewControls*> alive = alive_;
  resetStartPreviewFlagTimer_ = foundation::Timer::schedule(
      foundation::DispatchQueue::main(), foundation::seconds(3.0), false, [alive] {
        if (auto self = alive.lock()) (*self)->isStartPreviewFlag_ = false;
      });
  krlink::DevicePtr device = receiver();
  if (!device) return;
  if (landscape(device->serverRotation)) {
    // The panel is kept between runs. As a QPointer, panel_ turns null if Qt deletes the widget
    // with its parent, and the next start builds a new one.
    if (!panel_) {
      QWidget* host = screen_.showPage    ? nullptr
                      : screen_.panelHost ? screen_.panelHost()
                                          : nullptr;
      panel_ = new MirrorActivePanel(env_, host);
      if (host) {
        if (!host->layout()) new QVBoxLayout(host);
        host->layout()->setContentsMargins(0, 0, 0, 0);
        host->layout()->addWidget(panel_);
      }
      panel_->parentWindow = screen_.window;
      // However the panel ends, the screen gets its own content back.
      panel_->onEnded = [showPage = screen_.showPage] {
        if (showPage) showPage(nullptr);
      };
    }
    // A running panel ends first (its end gives the screen its content back); then the page
    // goes into the screen's layout before it shows: never a window of its own.
    if (panel_->mirrorPermissionUIState() == 3) panel_->connectSucceed_endMirrorActiveUI();
    if (screen_.showPage) screen_.showPage(panel_);
    panel_->connectSucceed_startMirrorActiveUIWithType(type);
  } else if (portrait(device->serverRotation)) {
    // Unlike the panel, the controller is made anew for a portrait start. While it is held,
    // hasPortraitWindow() is true.
    verticalHostPreviewWindowController_ =
        std::make_unique<VerticalHostPreviewWindowController>(env_);
    verticalHostPreviewWindowController_->showRelativeToWindow(screen_.window ? screen_.window()
                                                                              : nullptr);
    verticalHostPreviewWindowController_->startPreview(device->mHostIp, type);
  } else {
    KLOG_WARN("server rotation error!");
  }
}

void ConnectSucceedPreviewControls::serverRotationChanged(int64_t rotation) {
  // The receiver's information reports bring this, as often as the receiver sends them.
  auto& lines = krlink::ConnectManage::sharedConnectManage();
  // Limits only the log line; the rotation is handled whether or not it is logged.
  if (auto suffix = lines.mayLogPeerLine("rotation change")) {
    KLOG_INFO("here enter server rotation change:%ld%s", static_cast<long>(rotation),
              suffix->c_str());
  }
  // With no preview up there is nothing to reopen; the next start reads the rotation itself.
  if (krlink::KorviaGlobal::getIsHostPreview() < 1) return;
  std::weak_ptr<ConnectSucceedPreviewControls*> alive = alive_;
  if (landscape(rotation)) {
    closePortraitWindow();
    // When the delay is over, startIfpOperator reads the receiver's rotation again, so the form
    // follows the value at that moment, not the one reported here.
    foundation::DispatchQueue::main().asyncAfter(foundation::seconds(0.5), [alive] {
      if (auto self = alive.lock()) (*self)->changeToHostPreview();
    });
  } else if (portrait(rotation)) {
    // The embedded panel ends first; the portrait window opens 0.5 s later.
    if (panel_ && panel_->mirrorPermissionUIState() == 3)
      panel_->connectSucceed_endMirrorActiveUI();
    foundation::DispatchQueue::main().asyncAfter(foundation::seconds(0.5), [alive] {
      if (auto self = alive.lock()) (*self)->changeToVerticalHostPreview();
    });
  } else if (auto suffix = lines.mayLogPeerLine("rotation error")) {
    KLOG_WARN("get server rotation error!%s", suffix->c_str());
  }
}

void ConnectSucceedPreviewControls::changeToHostPreview() { startIfpOperator(1); }

// A missing window is started, a hidden one is shown again, and a visible one is left alone, so
// repeated portrait reports do not disturb it.
void ConnectSucceedPreviewControls::changeToVerticalHostPreview() {
  if (!verticalHostPreviewWindowController_) {
    startIfpOperator(1);
  } else if (!verticalHostPreviewWindowController_->window()->isVisible()) {
    bringPortraitToFront();
  }
}

// Starts no preview; it only brings the portrait window of a running one forward.
void ConnectSucceedPreviewControls::judgeIfpReconnect() {
  krlink::DevicePtr device = receiver();
  const int64_t rotation = device ? device->serverRotation : -1;
  if (portrait(rotation)) {
    if (krlink::KorviaGlobal::getIsHostPreview() >= 1) bringPortraitToFront();
  } else if (!landscape(rotation)) {
    KLOG_WARN("judgeIfpReconnect get server rotation error!");
  }
}

void ConnectSucceedPreviewControls::closePortraitWindow() {
  if (!verticalHostPreviewWindowController_) return;
  verticalHostPreviewWindowController_->close();
  // If the close observer already took the controller during close(), the member is empty here and
  // this releases nothing.
  std::shared_ptr<VerticalHostPreviewWindowController> done(
      std::move(verticalHostPreviewWindowController_));
  foundation::DispatchQueue::main().async([done] {});
}

bool ConnectSucceedPreviewControls::isMirrorActiveUIVisible() const {
  return panel_ && panel_->mirrorPermissionUIState() == 3;
}

// On an idle panel this only repeats the reset: onEnded is called just when the state was 3, so
// the screen's page stays as it is.
void ConnectSucceedPreviewControls::endMirrorActiveUI() {
  if (panel_) panel_->connectSucceed_endMirrorActiveUI();
}

void ConnectSucceedPreviewControls::byomBtnClickPack() {
  krlink::DevicePtr device = receiver();
  if (krlink::KorviaGlobal::getIsHostPreview() >= 1) {
    KLOG_INFO("Current device is previewing, not support byom!");
    warn("Byom_Exclude_Reverse", "forbid_byomExcludeReverse");
    return;
  }
  if (!device || !device->isPro || device->unSupportBYom) {
    warn("Byom_Basic_Tips", "forbid_basic_byom");
    return;
  }
  if (!roomDevices_) return;
  if (!krlink::KorviaGlobal::getIsCamExInstalled()) {
    if (screen_.showApproveCamTip) screen_.showApproveCamTip();
    return;
  }
  // The button toggles by what the service reports, not by the stored byom state. State 1 then
  // blocks preview starts, and 0 lets them through again.
  if (roomDevices_->isBYOMCameraRuning()) {
    roomDevices_->teardownCam();
    if (screen_.setByomButton) screen_.setByomButton("ic_camera_close", true);
    roomDevices_->closeBYOM(true, true);
    roomDevices_->quitBYOM();
    krlink::KorviaGlobal::setByomState(0);
  } else {
    roomDevices_->setupCam();
    if (screen_.setByomButton) screen_.setByomButton("ic_camera_open", true);
    roomDevices_->openBYOM(true, true);
    krlink::KorviaGlobal::setByomState(1);
  }
}

void ConnectSucceedPreviewControls::roomMicrophoneWaitsForSoundServer(bool waits) {
  if (screen_.setRoomMicrophoneWaits) screen_.setRoomMicrophoneWaits(waits);
}

void ConnectSucceedPreviewControls::byomStatusChangedEvent(roomdev::ByomStatus status) {
  KLOG_INFO("---------------byom status changed: allowd:%d, cameraAvalibale:%d", status.allowed,
            status.cameraAvailable);
  krlink::DevicePtr device = receiver();
  const std::string ip = device ? device->mHostIp : std::string();
  // Acts on changes only; both remembered values begin at -1. A first report of camera 1 and
  // allowed 0 enables the button, then runs the not-allowed branch below; the same report again
  // does nothing.
  if (status.cameraAvailable != currentIsServerCameraAvaliable_) {
    currentIsServerCameraAvaliable_ = status.cameraAvailable;
    if (status.cameraAvailable == 0 || status.cameraAvailable == -1) {
      if (screen_.setByomButton) screen_.setByomButton("ic_camera_disable", false);
      krlink::KorviaGlobal::setByomState(-1);
      if (roomDevices_) {
        if (roomDevices_->isBYOMCameraRuning()) {
          roomDevices_->closeBYOM(true, false);
          roomDevices_->quitBYOM();
        }
        // Starts over after the quit, with an empty address when there is no receiver.
        roomDevices_->startBYOM(ip);
      }
    } else if (status.cameraAvailable == 1) {
      if (screen_.setByomButton) screen_.setByomButton("ic_camera_close", true);
      krlink::KorviaGlobal::setByomState(0);
    }
  }
  // Without a camera the allowed value is not remembered. If it was 1 and drops to 0 meanwhile,
  // the change is still seen and handled once the camera is back.
  if (status.cameraAvailable < 1) return;
  if (status.allowed != currentIsServerByomAlled_) {
    currentIsServerByomAlled_ = status.allowed;
    // A change to allowed is only remembered; opening the camera is left to the button.
    if (status.allowed == 0 || status.allowed == -1) {
      if (roomDevices_) roomDevices_->teardownCam();
      if (screen_.setByomButton) screen_.setByomButton("ic_camera_close", true);
      if (roomDevices_) {
        roomDevices_->closeBYOM(true, true);
        roomDevices_->quitBYOM();
      }
      krlink::KorviaGlobal::setByomState(0);
      if (roomDevices_) roomDevices_->startBYOM(ip);
    }
  }
}

}  // namespace preview
