/*
 * Joins the room device parts behind one object: calls from the application go down to the
 * controller, which holds the control connection, and status reports come back through
 * byomStateChangedAction to the delegate on the main queue. Camera packets and microphone audio
 * pass straight on to the decoder and the audio manager. A session begins with startBYOM; what
 * openBYOM then asks for depends on the control type the controller has reached by that time. The
 * local room microphone source is switched separately, on the sound server's queue.
 */
#include "roomdev/BYOMManager.h"

#include <cstdio>

#include "link/DataManage.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/AudioOutputDevices.h"

namespace roomdev {

namespace {

// A missing key and a value that is not a string both give empty text, which getInstance treats as
// unset.
std::string settingText(const char* key) {
  auto value = foundation::UserDefaults::standard().objectForKey(key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

RoomDeviceService& RoomDeviceService::shared() { return BYOMManager::getInstance(); }

BYOMManager& BYOMManager::getInstance() {
  // The initializer runs once even when several threads ask first. The installer and the sink
  // factory get the same name and path, so both are set up for the same camera; an empty file
  // setting leaves the path without a value.
  static BYOMManager* instance = [] {
    std::string name = settingText(kCameraNameKey);
    if (name.empty()) name = kDefaultCameraName;
    std::string file = settingText(kCameraFileKey);
    std::optional<std::filesystem::path> path;
    if (!file.empty()) path = file;
    Dependencies d;
    d.installer = std::make_unique<CastCamExInstaller>(
        CastCamExInstaller::Environment{name, "/sys/class/video4linux", path});
    d.sinkFactory = [name, path] { return sys::makeVirtualCameraSink(name, path); };
    return new BYOMManager(std::move(d));  // lives as long as the process
  }();
  return *instance;
}

BYOMManager::BYOMManager(Dependencies d)
    : controller_(d.controller ? d.controller : &ByomController::getInstance()),
      castCamDrvInstaller_(std::move(d.installer)),
      alive_(std::make_shared<BYOMManager*>(this)) {
  if (!d.currentReceiverIp) {
    // Looked up at each call, so a receiver connected after construction is found; without a
    // connected device there is no address.
    d.currentReceiverIp = []() -> std::optional<std::string> {
      auto device = krlink::DataManage::sharedDataManage().curConnectDevice();
      if (!device) return std::nullopt;
      return device->copy()->mHostIp;
    };
  }
  if (!castCamDrvInstaller_) castCamDrvInstaller_ = std::make_unique<CastCamDrvInstaller>();
  byomCameraDecoder_ =
      std::make_unique<BYOMCameraDecoder>(std::move(d.sinkFactory), std::move(d.currentReceiverIp));
  byomAudioManager_ = std::make_unique<BYOMAudioManager>(d.microphoneHost, d.microphonePort);
  // The callback holds only a weak pointer, because work on the sound server's queue shares this
  // source and can outlive the manager.
  roomMicrophone_ = std::make_shared<RoomMicrophoneSource>(
      d.microphoneHost, d.microphonePort,
      [alive = std::weak_ptr<BYOMManager*>(alive_)](bool waits) {
        tellDelegate(alive, [waits](BYOMManagerOperator& delegate) {
          delegate.roomMicrophoneWaitsForSoundServer(waits);
        });
      });
  mainFunc();
}

BYOMManager::~BYOMManager() {
  // The controller may be shared and have another delegate by now, so only this manager's own
  // registration is removed.
  if (controller_->delegate() == this) controller_->setDelegate(nullptr);
  byomCameraDecoder_->teardownCamPack();
  // The source's last owner is its queued stop, after which it goes.
  roomMicrophone(false);
}

void BYOMManager::roomMicrophone(bool on) {
  // The block owns a copy of the shared pointer and does not touch the manager, so it can still
  // run after the destructor has returned.
  sys::soundServerQueue().async([microphone = roomMicrophone_, on] {
    if (on) {
      microphone->start();
    } else {
      microphone->stop();
    }
  });
}

void BYOMManager::mainFunc() {
  KLOG_INFO("byom mainFunc choose %s, start installCamDrv",
            castCamDrvInstaller_->className().c_str());
  castCamDrvInstaller_->installCamDrv();
}

void BYOMManager::startBYOM(const std::string& receiverIp) {
  // Ending the old session clears the delegate; it is set again before init so that the new
  // client's first report finds it.
  stopBYOM();
  controller_->setDelegate(this);
  controller_->init(receiverIp);
}

void BYOMManager::stopBYOM() {
  // Reports raised while the clients are being destroyed reach nobody.
  controller_->setDelegate(nullptr);
  controller_->unInit();
  roomMicrophone(false);
}

void BYOMManager::openBYOM(bool camera, bool microphone) {
  if (camera && !controller_->getIsCameraRunning()) controller_->startCamera(1280, 720, 30);
  if (microphone && !controller_->getIsMicPhoneRuning()) {
    // Type 1 asks for 44100 Hz mono. Type 2 names 22050 Hz, but there the controller passes on
    // only an on/off request. With any other type, such as -1 after a stop, neither the receiver's
    // microphone nor the local source is started.
    long type = controller_->getControlType();
    if (type == 1) {
      controller_->startMicphone(44100, 1);
    } else if (type == 2) {
      controller_->startMicphone(22050, 1);
    } else {
      KLOG_INFO("ControlType error:%ld", type);
    }
    // The source is there by the time the receiver's audio comes.
    if (type == 1 || type == 2) roomMicrophone(true);
  }
}

void BYOMManager::closeBYOM(bool camera, bool microphone) {
  if (camera && controller_->getIsCameraRunning()) controller_->stopCamera();
  if (microphone && controller_->getIsMicPhoneRuning()) controller_->stopMicphone();
  // Not tied to the running check above: a start still waiting in the client's queue does not
  // count as running, though openBYOM has already turned the source on.
  if (microphone) roomMicrophone(false);
}

void BYOMManager::quitBYOM() {
  controller_->quitByom();
  roomMicrophone(false);
}

bool BYOMManager::isBYOMCameraRuning() { return controller_->getIsCameraRunning(); }

bool BYOMManager::isBYOMMicrophoneRunning() { return controller_->getIsMicPhoneRuning(); }

bool BYOMManager::isCamDrvInstalled() { return castCamDrvInstaller_->isCamDrvInstalled(); }

std::string BYOMManager::cameraDriverTip() {
  // Only this kind of installer is asked for an approval text; with another one the tip is empty.
  if (auto* ex = dynamic_cast<CastCamExInstaller*>(castCamDrvInstaller_.get())) {
    return ex->approvalTipText();
  }
  return {};
}

void BYOMManager::setupCam() {
  bool installed = castCamDrvInstaller_->isCamDrvInstalled();
  KLOG_INFO("byom setupCam check isCamDrvInstalled=%d, installer=%s", installed ? 1 : 0,
            castCamDrvInstaller_->className().c_str());
  if (!installed) {
    KLOG_INFO("byom setupCam blocked, cam driver not installed yet");
    return;
  }
  KLOG_INFO("byom setupCamPack begin");
  byomCameraDecoder_->setupCamPack();
  KLOG_INFO("byom setupCamPack called");
}

void BYOMManager::teardownCam() { byomCameraDecoder_->teardownCamPack(); }

void BYOMManager::decodeCameraFrame(const uint8_t* data, size_t length, int8_t flag,
                                    const std::string& ip) {
  byomCameraDecoder_->decodeFrameData(data, length, flag, ip);
}

void BYOMManager::resetResampleValue() {
  long type = controller_->getControlType();
  std::printf("Enter reset resample value:%ld\n", type);
  if (type == 1 || type == 2) {
    byomAudioManager_->reInitResampleHandle(type);
  } else {
    std::printf("Reset resample value cause type error:%ld\n", type);
  }
}

void BYOMManager::sendAudioData(std::span<const uint8_t> data) {
  byomAudioManager_->sendAudioDataToDriver(data);
}

void BYOMManager::byomStateChangedAction(ByomStatus status) {
  // Reports come in on a client's worker thread; the block keeps its own copy of the status for
  // the main queue.
  tellDelegate(
      alive_, [status](BYOMManagerOperator& delegate) { delegate.byomStatusChangedEvent(status); });
}

void BYOMManager::tellDelegate(std::weak_ptr<BYOMManager*> alive,
                               std::function<void(BYOMManagerOperator&)> tell) {
  foundation::DispatchQueue::main().async([alive = std::move(alive), tell = std::move(tell)] {
    // The manager and its delegate are looked up when the block runs, not when it was queued: a
    // delegate set meanwhile gets the event, and a null one drops it.
    auto held = alive.lock();
    if (!held) return;
    if (BYOMManagerOperator* delegate = (*held)->delegate_.load()) tell(*delegate);
  });
}

}  // namespace roomdev
