#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "roomdev/ByomSocket.h"
#include "roomdev/ByomStatus.h"

namespace roomdev {

// Codes of the "Command:" header of protocol A, one bit each.
enum ByomCommand : int {
  kByomCameraStart = 1,
  kByomCameraStop = 2,
  kByomMicStart = 4,
  kByomMicStop = 8,
  kByomRequest = 16,
  kByomGetServerInfo = 32,
  kByomQuit = 64,
};

// What one protocol-A reply says: headers, a blank line and, with a positive Content-Length,
// one JSON object whose member names match without regard to case. "byom_rx_command" gives
// allowed ("byom_rx_allow" 1, "byom_rx_deny" 0); "byom_tx_avalible" gives camera available (a
// number: 1 when non-zero; a string: its leading decimal value). Absent: not said.
struct ByomReply {
  std::optional<int> allowed;
  std::optional<int> cameraAvailable;
};
ByomReply parseByomReply(std::string_view reply);

// Protocol A, the newer room-device control protocol, on the receiver's TCP 8700: RTSP-like
// text requests with a JSON body, in which the Mac asks for the room camera and microphone and
// for permission to use them, with a heartbeat (OPTIONS) once a second while idle.
//
// One worker thread per client. Commands queue (a queued code replaces an equal one waiting)
// and leave once the receiver allows and has its camera available; a camera or microphone
// start waiting while the receiver has not decided triggers one permission request per
// connection. A failed command exchange or six failed heartbeats reconnect after a pause; a
// failed connection ends the worker and is reported at once (connected 0), a deny ends it
// after being reported. stop() wakes any wait, so it returns at once; it reports nothing.
class ByomClient {
 public:
  struct Config {
    uint16_t port = 8700;
    int ioTimeoutMs = 3000;  // connect, and every send and receive
    int heartbeatMs = 1000;
    int idleWaitMs = 100;
    int pauseMs = 100;  // after a failed connection, and before reconnecting
  };

  static constexpr int kVersion = 20240315;

  ByomClient(std::string address, ByomStatusCallback callback, void* user);
  ByomClient(std::string address, ByomStatusCallback callback, void* user, Config config);
  ~ByomClient();  // stop()
  ByomClient(const ByomClient&) = delete;
  ByomClient& operator=(const ByomClient&) = delete;

  void start();
  void stop();

  void startCamera(int width, int height, int fps);
  void stopCamera();
  void startMicphone(int sampleRate, int channels);
  void stopMicphone();
  void quit();

  bool cameraActive() const { return cameraActive_.load() != 0; }
  bool micphoneActive() const { return micphoneActive_.load() != 0; }
  std::deque<int> queuedCommands() const;

  // Workers of every client that are running now (a disconnect leaves none).
  static int liveWorkers();

  // The JSON body of a command (cJSON's formatted print: tab-indented, no final line break).
  std::string bodyFor(int code);

 private:
  void run();
  void enqueue(int code);
  int sendCommand(int code);
  int sendOptions();
  void parseReply(const char* text, long length);
  void heartbeatOrWait();
  int sendQueuedCommand();
  void requeueActive();
  void closeSocket();
  int exchange(const std::string& request, bool options);
  void report();

  const std::string address_;
  const ByomStatusCallback callback_;
  void* const user_;
  const Config config_;

  std::thread worker_;
  std::mutex stateMutex_;
  std::condition_variable wake_;
  std::atomic<bool> running_{false};
  WakeFd wakeFd_;

  std::mutex socketMutex_;  // guards socket_ between the worker and stop's shutdown
  int socket_ = -1;
  int32_t sequence_ = 0;
  std::atomic<bool> connectFailed_{false};
  std::atomic<int> cameraActive_{0};
  std::atomic<int> micphoneActive_{0};
  int permissionRequested_ = 0;
  std::atomic<int> allowed_{-1};
  std::atomic<int> cameraAvailable_{0};
  uint64_t lastHeartbeat_ = 0;
  int heartbeatFailures_ = 0;
  std::atomic<int> cameraWidth_{0}, cameraHeight_{0}, cameraFps_{0};
  std::atomic<int> micChannels_{0}, micSampleRate_{0};

  mutable std::mutex queueMutex_;
  std::deque<int> queue_;

  ByomStatus lastStatus_{1, -1, -1, -1};
};

}  // namespace roomdev
