#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/Device.h"

namespace net {
class AsyncTcpSocket;
}

namespace krlink {

// The video sockets of a cast, one per receiver, and the back-pressure figures of the main one:
// the video socket of the connected receiver. Only the main socket's figures are kept, so the
// other receivers never slow the stream down. Called from the video-connection queue, the
// stream queues and the main thread; every operation takes the manager's own lock briefly.
class VideoSockListManager {
 public:
  using Socket = std::shared_ptr<net::AsyncTcpSocket>;

  static VideoSockListManager& getInstance();

  VideoSockListManager(const VideoSockListManager&) = delete;
  VideoSockListManager& operator=(const VideoSockListManager&) = delete;

  // Keyed by the receiver's address. The socket of the connected receiver becomes the main one.
  void addVideoSock(const Socket& socket, const DevicePtr& device);
  // Clears the main socket (and its outstanding bytes) when it was this receiver's.
  void removeVideoSock(const DevicePtr& device);
  // Stores the figures when the socket is the main one; otherwise nothing happens.
  void updateVideoSock(const net::AsyncTcpSocket* socket, uint64_t outstandingBytes,
                       double oldestWriteStartTimeMs);
  uint64_t getMainVideoSockOutstandingBytes() const;
  // Wall-clock milliseconds since the oldest unfinished write started; 0 with nothing pending.
  double getMainVideoSockOldestWriteAgeMs() const;
  // Writes waiting in the main socket behind the one in progress.
  int64_t getMainVideoSockQueueCount() const;
  // Forgets every entry; the main socket's figures stay until the next connection replaces them.
  void clearVideoSockList();

  size_t count() const;

 private:
  VideoSockListManager() = default;

  mutable std::mutex mutex_;
  std::map<std::string, Socket> videoSockDict_;
  // Not owning: a socket the list no longer holds must not be kept alive for its figures.
  std::weak_ptr<net::AsyncTcpSocket> mainVideoSock_;
  uint64_t mainOutstandingBytes_ = 0;
  double mainOldestWriteStartTimeMs_ = 0;
};

}  // namespace krlink
