/*
 * Keeps the process-wide list of further receivers. addDevice looks the address up first and
 * either refreshes the entry found or appends a copy, so later changes to the caller's record do
 * not reach the list. Lookups hand out the stored shared pointers, so a change made through one of
 * them shows in the list.
 */
#include "link/CastMoreListManager.h"

#include <algorithm>

namespace krlink {

CastMoreListManager& CastMoreListManager::getInstance() {
  static CastMoreListManager instance;
  return instance;
}

void CastMoreListManager::addDevice(const DevicePtr& device) {
  if (!device) return;
  if (findDeviceByDev(device)) {
    modifyDevice(device);
  } else {
    list_.push_back(device->copy());
  }
}

void CastMoreListManager::removeDevice(const std::string& ip) {
  auto it = std::find_if(list_.begin(), list_.end(),
                         [&](const DevicePtr& d) { return d->mHostIp == ip; });
  if (it != list_.end()) list_.erase(it);
}

DevicePtr CastMoreListManager::findDeviceByIp(const std::string& ip) const {
  for (const auto& d : list_) {
    if (d->mHostIp == ip) return d;
  }
  return nullptr;
}

DevicePtr CastMoreListManager::findDeviceByDev(const DevicePtr& device) const {
  return device ? findDeviceByIp(device->mHostIp) : nullptr;
}

void CastMoreListManager::modifyDevice(const DevicePtr& device) {
  DevicePtr entry = findDeviceByDev(device);
  if (!entry) return;
  // The stored object is changed in place, so pointers handed out earlier see the new values.
  entry->mFps = device->mFps;
  entry->mPort = device->mPort;
  entry->mDevicename = device->mDevicename;
  // The entry was found by this same address, so its key does not change here.
  entry->mHostIp = device->mHostIp;
  entry->mUnReg = device->mUnReg;
  entry->mServer_features = device->mServer_features;
  entry->mAudioPort = device->mAudioPort;
}

void CastMoreListManager::clearDevsList() { list_.clear(); }

std::vector<std::string> CastMoreListManager::getCastMoreIpList() const {
  std::vector<std::string> ips;
  ips.reserve(list_.size());
  for (const auto& d : list_) ips.push_back(d->mHostIp);
  return ips;
}

}  // namespace krlink
