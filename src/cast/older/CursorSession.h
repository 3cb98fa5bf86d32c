#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Scheduler.h"
#include "platform/net/AsyncUdpSocket.h"

namespace cast {

// Where the pointer is, as the cursor sender reads it.
struct CursorEnvironment {
  // The size in points of the last screen in the system's screen list.
  std::function<std::pair<double, double>()> lastScreenSize;
  // The pointer in global screen coordinates, origin at the bottom-left of the primary display.
  std::function<std::pair<double, double>()> mouseLocation;
  std::function<bool()> cursorVisible;

  // The X server on `displayName` ($DISPLAY when empty); all zero without a server.
  static CursorEnvironment x11(const std::string& displayName = {});
};

// Sends the pointer position to a receiver as 32-byte UDP packets in a 1920x1080 space, at most
// once every 16 ms of wall-clock time, through a UDP socket its creator supplies. A 10 ms timer
// on the main queue samples the pointer; the sender runs on a queue of its own and reads the
// sampled position as one unit, so a packet never mixes two positions. It can be started once.
class CursorSession : public std::enable_shared_from_this<CursorSession> {
 public:
  static constexpr double kMouseInterval = 0.01;
  static constexpr int64_t kSendIntervalMs = 16;

  // Keeps host and port and reads the screen size (initVals).
  static std::shared_ptr<CursorSession> create(std::string host, int64_t port,
                                               CursorEnvironment env = CursorEnvironment::x11());
  ~CursorSession();
  CursorSession(const CursorSession&) = delete;
  CursorSession& operator=(const CursorSession&) = delete;

  void setCursorSocket(std::shared_ptr<net::AsyncUdpSocket> socket);
  void start();
  void stop();

  int64_t screenWidth() const { return screenWidth_; }
  int64_t screenHeight() const { return screenHeight_; }

  CursorSession(std::string host, int64_t port, CursorEnvironment env);

 private:
  void initVals();
  void startTimer();
  void stopTimer();
  void updateMouseLocation();
  void updateCursorTask();

  const std::string mHost_;
  const int64_t cursorPort_;
  CursorEnvironment env_;
  std::shared_ptr<foundation::DispatchQueue> thread_;
  std::shared_ptr<net::AsyncUdpSocket> mCursorSocket_;
  int64_t screenWidth_ = 0, screenHeight_ = 0;
  std::mutex pointMutex_;
  std::pair<double, double> globalPoint_{0, 0};
  int64_t curTime_ = 0;  // wall-clock ms of the last send (read on the sender queue)
  std::shared_ptr<foundation::Timer> cursorTimer_, sendTimer_;
  std::atomic<bool> shouldRun_{false};
  bool started_ = false;
};

}  // namespace cast
