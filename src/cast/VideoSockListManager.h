#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cast/VideoStreamRules.h"
#include "link/Device.h"

namespace net {
class AsyncTcpSocket;
}

namespace cast {

// The video sockets of a cast, one per receiver, and the back-pressure figures of the main
// one: the socket of the cast's lead receiver, which the connection says when it adds its
// socket (it was told by the cast that made it). The figures are read from the main socket's
// own send queue when asked; the list keeps no copy, so it can never disagree with the socket.
// Sockets are held weakly: a socket that is gone reads as none. The streams throttle on their
// fan-out's lead member, which reads the same queue.
class VideoSockListManager {
 public:
  static VideoSockListManager& getInstance();

  // Stores the socket under the receiver's address; the socket of `leadReceiver` (the cast's
  // own receiver, none for a socket of no cast) becomes main, and true is returned.
  bool addVideoSock(const std::shared_ptr<net::AsyncTcpSocket>& sock,
                    const krlink::DevicePtr& device, const krlink::DevicePtr& leadReceiver);
  void removeVideoSock(const krlink::DevicePtr& device);
  // A connection's report of its figures. The main socket's send queue already has them, so
  // the report changes nothing; kept for callers that report.
  void updateVideoSock(const net::AsyncTcpSocket* sock, uint64_t outstandingBytes,
                       double oldestWriteStartTimeMs);
  uint64_t getMainVideoSockOutstandingBytes();
  // Age of the main socket's oldest unfinished write (wall-clock ms), 0 with nothing pending.
  double getMainVideoSockOldestWriteAgeMs();
  int64_t getMainVideoSockQueueCount();
  // Removes every entry; the main socket (and so its figures) stays until the next connection
  // of the lead receiver replaces it.
  void clearVideoSockList();
  // The three figures at once, for the video streams.
  rules::BackPressure backPressure();

  VideoSockListManager() = default;

 private:
  std::shared_ptr<net::AsyncTcpSocket> mainSocket();
  static bool sameSocket(const std::weak_ptr<net::AsyncTcpSocket>& a,
                         const std::weak_ptr<net::AsyncTcpSocket>& b);

  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<net::AsyncTcpSocket>> videoSockDict_;
  std::weak_ptr<net::AsyncTcpSocket> mainVideoSock_;
};

}  // namespace cast
