#include "link/DataManage.h"

namespace krlink {

DataManage& DataManage::sharedDataManage() {
  // Function-local static: created once even when several threads ask at the same time.
  static DataManage instance;
  return instance;
}

DevicePtr DataManage::curConnectDevice() const {
  std::lock_guard lock(mutex_);
  return curConnectDevice_;
}

void DataManage::setCurConnectDevice(DevicePtr device) {
  std::lock_guard lock(mutex_);
  curConnectDevice_ = std::move(device);
}

std::optional<std::string> DataManage::boardcastIp() const {
  std::lock_guard lock(mutex_);
  return boardcastIp_;
}

void DataManage::setBoardcastIp(std::optional<std::string> ip) {
  std::lock_guard lock(mutex_);
  boardcastIp_ = std::move(ip);
}

}  // namespace krlink
