/*
 * Keeps a device list and a default id under one mutex that every method holds for its whole body,
 * so an id is checked and made the default in one step. Ids count up from 1 and are not reused
 * after a removal, which leaves 0 free to mean no default.
 */
#include "platform/system/InProcessAudioDeviceRegistry.h"

#include <algorithm>

namespace sys {

uint32_t InProcessAudioDeviceRegistry::addDevice(const std::string& name) {
  std::lock_guard lock(mutex_);
  const uint32_t id = nextId_++;
  devices_.push_back({id, name});
  if (default_ == 0) default_ = id;
  return id;
}

void InProcessAudioDeviceRegistry::removeDevice(uint32_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(devices_, [&](const AudioDevice& d) { return d.id == id; });
  // With devices 1, 2 and 3 and default 1, removing 1 makes 2 the default.
  if (default_ == id) default_ = devices_.empty() ? 0 : devices_.front().id;
}

std::optional<std::vector<AudioDevice>> InProcessAudioDeviceRegistry::devices() {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::optional<uint32_t> InProcessAudioDeviceRegistry::defaultOutputDevice() {
  std::lock_guard lock(mutex_);
  return default_;
}

bool InProcessAudioDeviceRegistry::setDefaultOutputDevice(uint32_t id) {
  std::lock_guard lock(mutex_);
  const bool known = std::any_of(devices_.begin(), devices_.end(),
                                 [&](const AudioDevice& d) { return d.id == id; });
  if (!known) return false;
  default_ = id;
  return true;
}

}  // namespace sys
