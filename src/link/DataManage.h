#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "link/Device.h"

namespace krlink {

// The one holder of the current receiver, the discovery target address and the time the last
// preview stop was sent. Written on the main thread; the video path reads the current receiver
// from its own queues, so each value is guarded.
class DataManage {
 public:
  static DataManage& sharedDataManage();

  DataManage(const DataManage&) = delete;
  DataManage& operator=(const DataManage&) = delete;

  // The same object that was connected, not a copy; null when not connected.
  DevicePtr curConnectDevice() const;
  void setCurConnectDevice(DevicePtr device);

  std::optional<std::string> boardcastIp() const;
  void setBoardcastIp(std::optional<std::string> ip);

  // Milliseconds since 1970; 0 until a preview stop was sent.
  int64_t lastSendStopMirTime() const { return lastSendStopMirTime_.load(); }
  void setLastSendStopMirTime(int64_t ms) { lastSendStopMirTime_.store(ms); }

 private:
  DataManage() = default;

  mutable std::mutex mutex_;
  DevicePtr curConnectDevice_;
  std::optional<std::string> boardcastIp_;
  std::atomic<int64_t> lastSendStopMirTime_{0};
};

}  // namespace krlink
