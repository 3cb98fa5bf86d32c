/*
 * Keeps one pinned receiver in the user defaults and recognises it again among discovered or
 * connected devices. Saving and updating both go through one store routine, and matching reads the
 * record back on each call, so the defaults are the only copy of the pin. Updates from a connected
 * device pass three gates in turn: it must match the pin, differ from the stored record, and fall
 * outside the update interval. The interval state has no lock, so updates belong on the main
 * thread.
 */
#include "link/KRPinnedDeviceManager.h"

#include "link/KRARPHelper.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"

namespace krlink {

using foundation::UserDefaults;

KRPinnedDeviceManager& KRPinnedDeviceManager::shared() {
  static KRPinnedDeviceManager instance;
  return instance;
}

std::optional<KRPinnedDeviceRecord> KRPinnedDeviceManager::pinnedDevice() const {
  auto& d = UserDefaults::standard();
  // A missing key reads as empty text, so a record with just one filled field still counts as a
  // pin.
  KRPinnedDeviceRecord r{d.stringForKey(kIPKey).value_or(""), d.stringForKey(kMACKey).value_or(""),
                         d.stringForKey(kNameKey).value_or("")};
  if (r.ip.empty() && r.mac.empty() && r.name.empty()) return std::nullopt;
  return r;
}

void KRPinnedDeviceManager::store(const KRPinnedDeviceRecord& record) {
  // One write of the settings file (each write waits for the disk).
  UserDefaults::standard().setObjects(
      {{kIPKey, record.ip}, {kMACKey, record.mac}, {kNameKey, record.name}});
}

void KRPinnedDeviceManager::savePinnedDeviceWithIP(const std::string& ip, const std::string& mac,
                                                   const std::string& name) {
  // Normalised before storing, because sameMac normalises only the device's side and compares it
  // with the stored text as it is.
  std::string normalized = KRARPHelper::normalizedMAC(mac);
  store({ip, normalized, name});
  KLOG_INFO("[pinned] saved ip=%s mac=%s name=%s", ip.c_str(), normalized.c_str(), name.c_str());
}

void KRPinnedDeviceManager::clearPinnedDevice() {
  auto& d = UserDefaults::standard();
  d.removeObject(kIPKey);
  d.removeObject(kMACKey);
  d.removeObject(kNameKey);
  d.synchronize();
  KLOG_INFO("[pinned] cleared pinned device");
}

namespace {
// In all three tests an empty pinned field matches nothing; otherwise two unknown values would
// count as equal.
bool sameIp(const KRPinnedDeviceRecord& p, const Device& d) {
  return !p.ip.empty() && p.ip == d.mHostIp;
}
bool sameMac(const KRPinnedDeviceRecord& p, const Device& d) {
  return !p.mac.empty() && !d.mDeviceMac.empty() &&
         KRARPHelper::normalizedMAC(d.mDeviceMac) == p.mac;
}
bool sameName(const KRPinnedDeviceRecord& p, const Device& d) {
  return !p.name.empty() && p.name == d.mDevicename;
}
}  // namespace

bool KRPinnedDeviceManager::matchesDevice(const DevicePtr& device) const {
  if (!device) return false;
  auto pinned = pinnedDevice();
  if (!pinned) return false;
  return sameIp(*pinned, *device) || sameMac(*pinned, *device) || sameName(*pinned, *device);
}

DevicePtr KRPinnedDeviceManager::findDeviceInList(const std::vector<DevicePtr>& devices) const {
  auto pinned = pinnedDevice();
  if (!pinned || devices.empty()) return nullptr;
  DevicePtr byName;
  for (const auto& d : devices) {
    if (!d) continue;
    if (sameIp(*pinned, *d) || sameMac(*pinned, *d)) return d;
    // Only the first name match is remembered, and the loop goes on in case a later device matches
    // by address.
    if (!byName && sameName(*pinned, *d)) byName = d;
  }
  return byName;
}

void KRPinnedDeviceManager::updatePinnedDeviceFromConnectedDevice(const DevicePtr& device) {
  // This also turns away a null device, so the lines below can dereference it.
  if (!matchesDevice(device)) return;
  std::string mac = device->mDeviceMac;
  if (mac.empty() && !device->mHostIp.empty()) {
    mac = KRARPHelper::macAddressForIPAddress(device->mHostIp).value_or("");
  }
  const KRPinnedDeviceRecord next{device->mHostIp, KRARPHelper::normalizedMAC(mac),
                                  device->mDevicename};
  // Compared before the interval check, so a repeated message neither writes nor queues anything.
  if (pinnedDevice() == next) return;
  const foundation::TimePoint now = foundation::now();
  // A default time point means nothing has been stored by an update yet, so the first change goes
  // through at once.
  if (lastUpdate_ != foundation::TimePoint{} && now - lastUpdate_ < kUpdateInterval) {
    // The newest device replaces the queued one while a single timer runs. A change 300 ms after a
    // store waits the remaining 700 ms.
    queuedDevice_ = device;
    if (updateQueued_) return;
    updateQueued_ = true;
    foundation::DispatchQueue::main().asyncAfter(kUpdateInterval - (now - lastUpdate_), [this] {
      // Cleared before the rerun, which may have to queue again. The rerun reads the device afresh
      // and repeats all checks; a device released meanwhile is dropped by the weak pointer.
      updateQueued_ = false;
      if (auto queued = queuedDevice_.lock()) updatePinnedDeviceFromConnectedDevice(queued);
    });
    return;
  }
  lastUpdate_ = now;
  store(next);
  // The limiter governs the log line only; the record is already stored.
  if (auto v = updateLines_.admit(next.ip, "pinned update")) {
    KLOG_INFO("[pinned] saved ip=%s mac=%s name=%s%s", next.ip.c_str(), next.mac.c_str(),
              next.name.c_str(), foundation::PeerWarningLimiter::suffix(v).c_str());
  }
}

}  // namespace krlink
