/*
 * Keeps one video socket per receiver address and, for the connected receiver's socket alone, how
 * many bytes are outstanding and when the oldest pending write began. addVideoSock picks the main
 * socket by comparing the address with the current device's; figures then arrive through
 * updateVideoSock, and the getters hand them out as a byte count and an age. The map owns the
 * sockets while the main one is held weakly, so dropping a map entry can end its life.
 */
#include "link/VideoSockListManager.h"

#include <algorithm>
#include <chrono>

#include "link/DataManage.h"
#include "platform/foundation/Scheduler.h"
#include "platform/net/AsyncTcpSocket.h"

namespace krlink {

namespace {
double wallMilliseconds() {
  auto since = foundation::wallNow().time_since_epoch();
  return std::chrono::duration<double, std::milli>(since).count();
}
}  // namespace

VideoSockListManager& VideoSockListManager::getInstance() {
  // Never destroyed: the sockets it may still hold must not be torn down after the I/O service
  // at exit.
  static auto* instance = new VideoSockListManager();
  return *instance;
}

void VideoSockListManager::addVideoSock(const Socket& socket, const DevicePtr& device) {
  if (!socket || !device) return;
  DevicePtr current = DataManage::sharedDataManage().curConnectDevice();
  std::lock_guard lock(mutex_);
  videoSockDict_[device->mHostIp] = socket;
  if (current && current->mHostIp == device->mHostIp) {
    mainVideoSock_ = socket;
  }
}

void VideoSockListManager::removeVideoSock(const DevicePtr& device) {
  if (!device) return;
  std::lock_guard lock(mutex_);
  auto it = videoSockDict_.find(device->mHostIp);
  if (it == videoSockDict_.end()) return;
  // Map entries are never null, because addVideoSock refuses an empty socket, so an expired main
  // socket, which locks to null, matches no entry here.
  if (it->second == mainVideoSock_.lock()) {
    mainVideoSock_.reset();
    mainOutstandingBytes_ = 0;
  }
  videoSockDict_.erase(it);
}

void VideoSockListManager::updateVideoSock(const net::AsyncTcpSocket* socket,
                                           uint64_t outstandingBytes,
                                           double oldestWriteStartTimeMs) {
  std::lock_guard lock(mutex_);
  // A socket that is gone can't be matched: a new one at the same address is another socket.
  if (!socket || socket != mainVideoSock_.lock().get()) return;
  mainOutstandingBytes_ = outstandingBytes;
  mainOldestWriteStartTimeMs_ = oldestWriteStartTimeMs;
}

uint64_t VideoSockListManager::getMainVideoSockOutstandingBytes() const {
  std::lock_guard lock(mutex_);
  return mainOutstandingBytes_;
}

double VideoSockListManager::getMainVideoSockOldestWriteAgeMs() const {
  std::lock_guard lock(mutex_);
  if (mainOutstandingBytes_ == 0 || mainOldestWriteStartTimeMs_ <= 0) return 0;
  // The wall clock can be set back during a write, so a negative age is cut to 0.
  return std::max(0.0, wallMilliseconds() - mainOldestWriteStartTimeMs_);
}

int64_t VideoSockListManager::getMainVideoSockQueueCount() const {
  // The strong copy keeps the socket alive for the queneCount() call, which runs outside mutex_.
  Socket main;
  {
    std::lock_guard lock(mutex_);
    main = mainVideoSock_.lock();
  }
  return main ? static_cast<int64_t>(main->queneCount()) : 0;
}

void VideoSockListManager::clearVideoSockList() {
  std::lock_guard lock(mutex_);
  videoSockDict_.clear();
}

size_t VideoSockListManager::count() const {
  std::lock_guard lock(mutex_);
  return videoSockDict_.size();
}

}  // namespace krlink
