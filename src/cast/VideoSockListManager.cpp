#include "cast/VideoSockListManager.h"

#include "platform/foundation/Scheduler.h"
#include "platform/net/AsyncTcpSocket.h"

namespace cast {

using foundation::wallMs;

VideoSockListManager& VideoSockListManager::getInstance() {
  static VideoSockListManager instance;
  return instance;
}

bool VideoSockListManager::sameSocket(const std::weak_ptr<net::AsyncTcpSocket>& a,
                                      const std::weak_ptr<net::AsyncTcpSocket>& b) {
  // Compared by ownership, which stays exact after the sockets are gone.
  if (a.owner_before(std::weak_ptr<net::AsyncTcpSocket>{}) ||
      std::weak_ptr<net::AsyncTcpSocket>{}.owner_before(a))
    return !a.owner_before(b) && !b.owner_before(a);
  return false;
}

bool VideoSockListManager::addVideoSock(const std::shared_ptr<net::AsyncTcpSocket>& sock,
                                        const krlink::DevicePtr& device,
                                        const krlink::DevicePtr& leadReceiver) {
  if (!device) return false;
  std::lock_guard lock(mutex_);
  videoSockDict_[device->mHostIp] = sock;
  if (!leadReceiver || leadReceiver->mHostIp != device->mHostIp) return false;
  mainVideoSock_ = sock;
  return true;
}

void VideoSockListManager::removeVideoSock(const krlink::DevicePtr& device) {
  if (!device) return;
  std::lock_guard lock(mutex_);
  auto it = videoSockDict_.find(device->mHostIp);
  if (it == videoSockDict_.end()) return;
  const bool wasMain = sameSocket(it->second, mainVideoSock_);
  videoSockDict_.erase(it);
  if (wasMain) {
    mainVideoSock_.reset();
    mainOutstandingBytes_ = 0;
  }
}

void VideoSockListManager::updateVideoSock(const net::AsyncTcpSocket* sock,
                                           uint64_t outstandingBytes,
                                           double oldestWriteStartTimeMs) {
  std::lock_guard lock(mutex_);
  // Only a main socket that still exists counts: a new socket may be given the address of one
  // that is gone, and must not pass for the connected receiver's.
  const auto main = mainVideoSock_.lock();
  if (!sock || !main || main.get() != sock) return;
  mainOutstandingBytes_ = outstandingBytes;
  mainOldestWriteStartTimeMs_ = oldestWriteStartTimeMs;
}

uint64_t VideoSockListManager::getMainVideoSockOutstandingBytes() {
  std::lock_guard lock(mutex_);
  return mainOutstandingBytes_;
}

double VideoSockListManager::getMainVideoSockOldestWriteAgeMs() {
  std::lock_guard lock(mutex_);
  if (mainOutstandingBytes_ == 0 || !(mainOldestWriteStartTimeMs_ > 0)) return 0;
  return std::max(0.0, wallMs() - mainOldestWriteStartTimeMs_);
}

int64_t VideoSockListManager::getMainVideoSockQueueCount() {
  std::shared_ptr<net::AsyncTcpSocket> sock;
  {
    std::lock_guard lock(mutex_);
    sock = mainVideoSock_.lock();
  }
  return sock ? int64_t(sock->queneCount()) : 0;
}

void VideoSockListManager::clearVideoSockList() {
  std::lock_guard lock(mutex_);
  videoSockDict_.clear();
}

rules::BackPressure VideoSockListManager::backPressure() {
  return {getMainVideoSockQueueCount(), getMainVideoSockOutstandingBytes(),
          getMainVideoSockOldestWriteAgeMs()};
}

}  // namespace cast
