/*
 * Holds the process-wide current connection and the discovery target address behind one mutex, and
 * returns them by value so that callers can go on using them after the lock is released. Setting
 * no connection installs an empty one, which is why curConnectDevice can use the pointer
 * unchecked.
 */
#include "link/DataManage.h"

namespace krlink {

DataManage& DataManage::sharedDataManage() {
  // Function-local static: created once even when several threads ask at the same time.
  static DataManage instance;
  return instance;
}

DevicePtr DataManage::curConnectDevice() const {
  std::lock_guard lock(mutex_);
  return current_->receiver();
}

void DataManage::setCurConnectDevice(DevicePtr device) {
  std::lock_guard lock(mutex_);
  // The comparison is by pointer, so an equal copy of the device still gets a new connection, as
  // does null.
  if (device && current_->receiver() == device) return;
  current_ = ReceiverConnection::make(std::move(device));
}

ReceiverConnectionPtr DataManage::currentConnection() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DataManage::setCurrentConnection(ReceiverConnectionPtr connection) {
  std::lock_guard lock(mutex_);
  current_ = connection ? std::move(connection) : ReceiverConnection::make(nullptr);
}

std::optional<std::string> DataManage::boardcastIp() const {
  std::lock_guard lock(mutex_);
  return boardcastIp_;
}

void DataManage::setBoardcastIp(std::optional<std::string> ip) {
  std::lock_guard lock(mutex_);
  boardcastIp_ = std::move(ip);
}

ReceiverConnectionPtr connectionOrCurrent(const ReceiverConnectionPtr& given) {
  return given ? given : DataManage::sharedDataManage().currentConnection();
}

}  // namespace krlink
