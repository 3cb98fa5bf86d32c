/*
 * Keeps weak references to the video sockets by receiver address, plus one to the main socket, and
 * answers back-pressure questions from the main socket's send queue. Readers hold the mutex only
 * while mainSocket turns the weak reference into a shared one; that reference then keeps the
 * socket alive while its queue is read outside the lock.
 */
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
  // Reached when `a` never held a socket: it matches nothing, not even another empty reference.
  return false;
}

bool VideoSockListManager::addVideoSock(const std::shared_ptr<net::AsyncTcpSocket>& sock,
                                        const krlink::DevicePtr& device,
                                        const krlink::DevicePtr& leadReceiver) {
  if (!device) return false;
  std::lock_guard lock(mutex_);
  // A second socket for the same address replaces the first.
  videoSockDict_[device->mHostIp] = sock;
  // The lead is recognised by address, so two Device objects for one receiver count as the same.
  if (!leadReceiver || leadReceiver->mHostIp != device->mHostIp) return false;
  mainVideoSock_ = sock;
  return true;
}

void VideoSockListManager::removeVideoSock(const krlink::DevicePtr& device) {
  if (!device) return;
  std::lock_guard lock(mutex_);
  auto it = videoSockDict_.find(device->mHostIp);
  if (it == videoSockDict_.end()) return;
  // Must be read before the erase, which invalidates the iterator. If main already refers to
  // another socket, it stays.
  const bool wasMain = sameSocket(it->second, mainVideoSock_);
  videoSockDict_.erase(it);
  if (wasMain) mainVideoSock_.reset();
}

void VideoSockListManager::updateVideoSock(const net::AsyncTcpSocket*, uint64_t, double) {}

std::shared_ptr<net::AsyncTcpSocket> VideoSockListManager::mainSocket() {
  std::lock_guard lock(mutex_);
  return mainVideoSock_.lock();
}

uint64_t VideoSockListManager::getMainVideoSockOutstandingBytes() {
  auto sock = mainSocket();
  return sock ? sock->writeBacklog().unwrittenBytes : 0;
}

double VideoSockListManager::getMainVideoSockOldestWriteAgeMs() {
  auto sock = mainSocket();
  if (!sock) return 0;
  const auto b = sock->writeBacklog();
  if (b.unwrittenBytes == 0 || !(b.oldestRequestedMs > 0)) return 0;
  // The wall clock can be set back, hence the floor: a write requested at 1000 is 250 ms old at
  // 1250, but 0 if the clock now reads 900.
  return std::max(0.0, wallMs() - b.oldestRequestedMs);
}

int64_t VideoSockListManager::getMainVideoSockQueueCount() {
  auto sock = mainSocket();
  return sock ? int64_t(sock->queneCount()) : 0;
}

void VideoSockListManager::clearVideoSockList() {
  std::lock_guard lock(mutex_);
  // A later removeVideoSock for a cleared address finds no entry and returns early, so it does not
  // reset the main socket either.
  videoSockDict_.clear();
}

rules::BackPressure VideoSockListManager::backPressure() {
  auto sock = mainSocket();
  if (!sock) return {};
  // One reading of the queue for the three figures.
  const auto b = sock->writeBacklog();
  rules::BackPressure bp;
  bp.queuedWrites = int64_t(b.queuedWrites);
  bp.outstandingBytes = b.unwrittenBytes;
  // With nothing unwritten or no start time, the age keeps the default of BackPressure.
  if (b.unwrittenBytes > 0 && b.oldestRequestedMs > 0) {
    bp.oldestWriteAgeMs = std::max(0.0, wallMs() - b.oldestRequestedMs);
  }
  return bp;
}

}  // namespace cast
