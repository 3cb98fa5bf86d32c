#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "roomdev/ByomClient.h"
#include "roomdev/ByomMonitor.h"
#include "roomdev/ByomStatus.h"

namespace roomdev {

class ByomControllerOperator {
 public:
  virtual ~ByomControllerOperator() = default;
  // On the reporting client's thread; allowed and camera available filled, the rest 0.
  virtual void byomStateChangedAction(ByomStatus status) = 0;
};

// Owns the room-device control client of the connected receiver: protocol A first, protocol B
// when A cannot be reached. Routes camera and microphone commands to whichever is active.
//
// Operations are serialised under one lock; a client is destroyed (which waits for its worker)
// only after the lock is released, and the status callback takes no lock, so a report raised
// while a client is stopping never waits on the stopper. The switches a report asks for (to
// protocol B, or dropping protocol A) run on the main queue and carry the generation of the
// session that asked: unInit starts a new generation, so no switch requested before a stop
// creates a client after it.
class ByomController {
 public:
  struct Config {
    ByomClient::Config protocolA;
    ByomMonitor::Config protocolB;
    uint16_t protocolBPort = 8600;
  };

  static ByomController& getInstance();
  ByomController();
  explicit ByomController(Config config);
  ~ByomController();
  ByomController(const ByomController&) = delete;
  ByomController& operator=(const ByomController&) = delete;

  void setDelegate(ByomControllerOperator* delegate) { delegate_ = delegate; }
  ByomControllerOperator* delegate() const { return delegate_; }

  void init(const std::string& ip);   // protocol A
  void init2(const std::string& ip);  // protocol B
  void unInit();
  void unInitNewCon(bool flag);
  void unInitOldCon(bool flag);
  void releaseNewCon();

  void startCamera(int width, int height, int fps);
  void startMicphone(int sampleRate, int channels);
  void stopCamera();
  void stopMicphone();
  void quitByom();
  bool getIsCameraRunning();
  bool getIsMicPhoneRuning();
  long getControlType() const { return currentControlType_; }

  bool hasProtocolAClient() const { return hasNewCon_; }
  bool hasProtocolBClient() const { return hasOldCon_; }

 private:
  struct CallbackContext {
    ByomController* controller;
    uint64_t generation;
    std::string ip;
  };
  static void byomStatusCallback(ByomStatus status, void* user);

  // Routed under the lock; a null client makes them do nothing.
  void stopCameraLocked();
  void stopMicphoneLocked();
  void takeNewCon(std::unique_ptr<ByomClient>& client, std::unique_ptr<CallbackContext>& context);
  void takeOldCon(std::unique_ptr<ByomMonitor>& monitor, std::unique_ptr<CallbackContext>& context);

  const Config config_;
  std::mutex mutex_;
  std::string ip_;
  std::unique_ptr<ByomClient> byomThread_;
  std::unique_ptr<CallbackContext> byomThreadContext_;
  std::unique_ptr<ByomMonitor> byomMonitor_;
  std::unique_ptr<CallbackContext> byomMonitorContext_;
  std::atomic<long> currentControlType_{-1};
  std::atomic<bool> hasNewCon_{false};
  std::atomic<bool> hasOldCon_{false};
  std::atomic<uint64_t> generation_{1};
  std::atomic<ByomControllerOperator*> delegate_{nullptr};
  // Main-queue tasks hold this weakly, so one that runs after the controller is gone does
  // nothing.
  std::shared_ptr<ByomController*> alive_;
};

}  // namespace roomdev
