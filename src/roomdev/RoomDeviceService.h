#pragma once

#include <string>

#include "roomdev/ByomStatus.h"

namespace roomdev {

// Receives the room devices' status on the main thread (allowed and camera available filled).
class BYOMManagerOperator {
 public:
  virtual ~BYOMManagerOperator() = default;
  virtual void byomStatusChangedEvent(ByomStatus status) = 0;
  // The room microphone is on and other programs cannot have its sound: no sound server
  // answers yet (its source is made once one does), or the server stopped answering; or no
  // longer so.
  virtual void roomMicrophoneWaitsForSoundServer(bool /*waits*/) {}
};

// What the connected screen uses of the room devices. The process's one instance is shared();
// tests give the screen a fake.
//
// At connection: setDelegate, startBYOM(receiver address) unless the receiver has no room
// devices. Camera button on: setupCam, openBYOM(true, true); off: teardownCam,
// closeBYOM(true, true), quitBYOM. Disconnect: closeBYOM(true, true), quitBYOM, then (0.3 s
// later, off the main thread) teardownCam and stopBYOM.
class RoomDeviceService {
 public:
  virtual ~RoomDeviceService() = default;
  static RoomDeviceService& shared();

  // Held weakly: the screen clears it (or sets another) before it goes.
  virtual void setDelegate(BYOMManagerOperator* delegate) = 0;
  virtual void startBYOM(const std::string& receiverIp) = 0;
  virtual void stopBYOM() = 0;
  virtual void openBYOM(bool camera, bool microphone) = 0;
  virtual void closeBYOM(bool camera, bool microphone) = 0;
  virtual void quitBYOM() = 0;
  virtual bool isBYOMCameraRuning() = 0;
  virtual bool isBYOMMicrophoneRunning() = 0;
  virtual void setupCam() = 0;
  virtual void teardownCam() = 0;
  // Whether setupCam can feed a virtual camera, and what to tell the user when it cannot.
  virtual bool isCamDrvInstalled() = 0;
  virtual std::string cameraDriverTip() = 0;
};

}  // namespace roomdev
