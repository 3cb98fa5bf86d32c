#pragma once

#include <mutex>

#include "platform/system/AudioOutputBackend.h"

namespace sys {

// The stand-in for a machine without a sound server: devices are whatever was added, in the
// order they were added, and the default output is a plain value.
class InProcessAudioDeviceRegistry final : public AudioOutputBackend {
 public:
  // Adds a device and returns its id (1, 2, ...). The first device becomes the default output.
  uint32_t addDevice(const std::string& name);
  void removeDevice(uint32_t id);

  std::optional<std::vector<AudioDevice>> devices() override;
  std::optional<uint32_t> defaultOutputDevice() override;
  bool setDefaultOutputDevice(uint32_t id) override;

 private:
  std::mutex mutex_;
  std::vector<AudioDevice> devices_;
  uint32_t nextId_ = 1;
  uint32_t default_ = 0;
};

}  // namespace sys
