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
// one: the socket of the cast's lead receiver, which each connection is told when it is made.
// The video streams read only the main socket's figures, so receivers other than the lead one
// never slow the stream down. Sockets are held weakly: a socket that is gone reads as none. The
// connections feed the figures; the streams themselves throttle on their fan-out's lead member,
// which is the same socket.
class VideoSockListManager {
 public:
  static VideoSockListManager& getInstance();

  // Stores the socket under the receiver's address; the socket of `leadReceiver` (the cast's
  // own receiver, none for a socket of no cast) becomes main, and true is returned.
  bool addVideoSock(const std::shared_ptr<net::AsyncTcpSocket>& sock,
                    const krlink::DevicePtr& device, const krlink::DevicePtr& leadReceiver);
  void removeVideoSock(const krlink::DevicePtr& device);
  // Stores both figures when the socket is the main one.
  void updateVideoSock(const net::AsyncTcpSocket* sock, uint64_t outstandingBytes,
                       double oldestWriteStartTimeMs);
  uint64_t getMainVideoSockOutstandingBytes();
  // Age of the main socket's oldest unfinished write (wall-clock ms), 0 with nothing pending.
  double getMainVideoSockOldestWriteAgeMs();
  int64_t getMainVideoSockQueueCount();
  // Removes every entry; the main socket's figures stay until its next connection.
  void clearVideoSockList();
  // The three figures at once, for the video streams.
  rules::BackPressure backPressure();

  VideoSockListManager() = default;

 private:
  std::mutex mutex_;
  static bool sameSocket(const std::weak_ptr<net::AsyncTcpSocket>& a,
                         const std::weak_ptr<net::AsyncTcpSocket>& b);

  std::map<std::string, std::weak_ptr<net::AsyncTcpSocket>> videoSockDict_;
  std::weak_ptr<net::AsyncTcpSocket> mainVideoSock_;
  uint64_t mainOutstandingBytes_ = 0;
  double mainOldestWriteStartTimeMs_ = 0;
};

}  // namespace cast
