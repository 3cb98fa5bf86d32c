#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "roomdev/BYOMAudioManager.h"
#include "roomdev/BYOMCameraDecoder.h"
#include "roomdev/ByomController.h"
#include "roomdev/CastCamDrvInstaller.h"
#include "roomdev/RoomDeviceService.h"
#include "roomdev/RoomMicrophoneSource.h"

namespace roomdev {

// The room devices' facade: the camera driver check at launch, the control client of the
// connected receiver (through the controller), the camera decoder and the microphone path.
// The stream receiver host hands camera packets and microphone audio to it on the library's
// threads; it only forwards them.
class BYOMManager : public RoomDeviceService, public ByomControllerOperator {
 public:
  struct Dependencies {
    ByomController* controller = nullptr;  // defaults to the process's controller
    std::unique_ptr<CastCamDrvInstaller> installer;
    KRCamExModel::SinkFactory sinkFactory;
    BYOMCameraDecoder::ReceiverIp currentReceiverIp;  // defaults to the connected receiver
    std::string microphoneHost = "127.0.0.1";
    uint16_t microphonePort = 51065;
  };

  // Settings that choose the virtual camera (names kept in one place).
  static constexpr const char* kCameraNameKey = "KorviaVirtualCameraName";
  static constexpr const char* kCameraFileKey = "KorviaVirtualCameraFile";
  static constexpr const char* kDefaultCameraName = "Rido Vazizar Ozorad";

  // The process's manager; its creation runs mainFunc.
  static BYOMManager& getInstance();
  explicit BYOMManager(Dependencies dependencies);
  ~BYOMManager() override;

  // RoomDeviceService
  void setDelegate(BYOMManagerOperator* delegate) override { delegate_ = delegate; }
  void startBYOM(const std::string& receiverIp) override;
  void stopBYOM() override;
  void openBYOM(bool camera, bool microphone) override;
  void closeBYOM(bool camera, bool microphone) override;
  void quitBYOM() override;
  bool isBYOMCameraRuning() override;
  bool isBYOMMicrophoneRunning() override;
  void setupCam() override;
  void teardownCam() override;
  bool isCamDrvInstalled() override;
  std::string cameraDriverTip() override;

  // From the stream receiver host (library threads).
  void decodeCameraFrame(const uint8_t* data, size_t length, int8_t flag, const std::string& ip);
  void resetResampleValue();
  void sendAudioData(std::span<const uint8_t> data);

  // ByomControllerOperator
  void byomStateChangedAction(ByomStatus status) override;

  ByomController& controller() { return *controller_; }
  BYOMCameraDecoder& cameraDecoder() { return *byomCameraDecoder_; }
  CastCamDrvInstaller& installer() { return *castCamDrvInstaller_; }

 private:
  void mainFunc();
  // `tell` runs on the main queue with the delegate there then, while the manager lives.
  static void tellDelegate(std::weak_ptr<BYOMManager*> alive,
                           std::function<void(BYOMManagerOperator&)> tell);

  ByomController* controller_;
  std::unique_ptr<CastCamDrvInstaller> castCamDrvInstaller_;
  std::unique_ptr<BYOMCameraDecoder> byomCameraDecoder_;
  std::unique_ptr<BYOMAudioManager> byomAudioManager_;
  // Turns the room microphone's source on or off. Its devices live on the sound server, which may
  // be slow to answer or not answer at all: the work runs on the sound server's queue, in the
  // order asked, never on the caller's thread (often the window's).
  void roomMicrophone(bool on);
  // Takes the microphone path's datagrams in the virtual audio device's place where a sound
  // server runs, while the room microphone is on. Shared with the work queued for it.
  std::shared_ptr<RoomMicrophoneSource> roomMicrophone_;
  std::atomic<BYOMManagerOperator*> delegate_{nullptr};
  std::shared_ptr<BYOMManager*> alive_;
};

}  // namespace roomdev
