#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "roomdev/ByomSocket.h"
#include "roomdev/ByomStatus.h"

namespace roomdev {

// Protocol B, the older room-device control protocol, on the receiver's TCP 8600: bare text
// commands, one reply read after each. The worker asks every 1.5 s whether the room camera is
// available and sends the camera and microphone requests the controller sets.
//
// Availability answers: one holding "1" is a yes, one holding no "1" but a "0" is a no, anything
// else changes nothing. The first answer of a client's life always reports; later ones report
// changes only. After an error the worker reconnects (after a pause) and restarts a running
// camera or microphone; the fourth failed connection of the client's life ends it, reported at
// once (connected 0). A stop request whose exchange failed stays pending until the receiver
// acknowledges it or the client stops. stop() wakes any wait, so it returns at once.
// What one availability answer says.
enum class ByomAvailability { Yes, No, Unchanged };
ByomAvailability byomAvailability(std::string_view reply);

class ByomMonitor {
 public:
  struct Config {
    int checkIntervalMs = 1500;
    int turnSleepMs = 50;
    int pauseMs = 100;  // between connection attempts and before reconnecting
    int connectTimeoutMs = 3000;
  };

  ByomMonitor(std::string address, uint16_t port, ByomStatusCallback callback, void* user);
  ByomMonitor(std::string address, uint16_t port, ByomStatusCallback callback, void* user,
              Config config);
  ~ByomMonitor();  // stop()
  ByomMonitor(const ByomMonitor&) = delete;
  ByomMonitor& operator=(const ByomMonitor&) = delete;

  void start();
  void stop();

  void setCameraRequest(bool on);
  void setMicphoneRequest(bool on);
  bool cameraRunning() const { return cameraRunning_; }
  bool micphoneRunning() const { return micphoneRunning_; }

  static int liveWorkers();

 private:
  struct Request {
    std::atomic<bool> value{false};
    std::atomic<bool> pending{false};
  };

  void run();
  bool connectOnce();
  // Sends one command and reads one reply into `reply`; false on a send or receive failure.
  bool command(const char* text, size_t length, std::string* reply);
  bool sendRequest(Request& request, bool camera);
  void queueReRequests();
  void report();
  void closeSocket();

  const std::string address_;
  const uint16_t port_;
  const ByomStatusCallback callback_;
  void* const user_;
  const Config config_;

  std::mutex mutex_;  // start and stop
  std::thread worker_;
  bool stopped_ = false;
  WakeFd wakeFd_;
  std::mutex socketMutex_;
  int socket_ = -1;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> connectFailed_{false};
  int connectFailures_ = 0;
  bool cameraAvailable_ = false;
  std::atomic<bool> cameraRunning_{false};
  std::atomic<bool> micphoneRunning_{false};
  bool firstCheckPending_ = true;
  Request cameraRequest_, micphoneRequest_, cameraReRequest_, micphoneReRequest_;
  ByomStatus lastStatus_{2, -1, -1, -1};
};

}  // namespace roomdev
