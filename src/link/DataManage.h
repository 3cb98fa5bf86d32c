#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "link/Device.h"
#include "link/ReceiverConnection.h"

namespace krlink {

// The one holder of the current connection, the discovery target address and the time the last
// preview stop was sent. Written on the main thread; the video path reads the current receiver
// from its own queues, so each value is guarded.
//
// The current receiver is not a record of its own: curConnectDevice() is the receiver of the
// current connection, which the connect flow sets when an attempt succeeds. Without a receiver
// the current connection is an empty one (its sharing state idle).
class DataManage {
 public:
  static DataManage& sharedDataManage();

  DataManage(const DataManage&) = delete;
  DataManage& operator=(const DataManage&) = delete;

  // The same object that was connected, not a copy; null when not connected.
  DevicePtr curConnectDevice() const;
  // Makes a connection for the device the current one (null: no receiver); the same device
  // keeps its connection.
  void setCurConnectDevice(DevicePtr device);

  // Never null.
  ReceiverConnectionPtr currentConnection() const;
  // Null: an empty connection.
  void setCurrentConnection(ReceiverConnectionPtr connection);

  std::optional<std::string> boardcastIp() const;
  void setBoardcastIp(std::optional<std::string> ip);

  // Milliseconds since 1970; 0 until a preview stop was sent.
  int64_t lastSendStopMirTime() const { return lastSendStopMirTime_.load(); }
  void setLastSendStopMirTime(int64_t ms) { lastSendStopMirTime_.store(ms); }

 private:
  DataManage() = default;

  mutable std::mutex mutex_;
  ReceiverConnectionPtr current_ = ReceiverConnection::make(nullptr);
  std::optional<std::string> boardcastIp_;
  std::atomic<int64_t> lastSendStopMirTime_{0};
};

// The connection a binding was given, else the current one (never null).
ReceiverConnectionPtr connectionOrCurrent(const ReceiverConnectionPtr& given);

}  // namespace krlink
