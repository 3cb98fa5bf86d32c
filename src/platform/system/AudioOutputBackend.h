#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sys {

// One audio output device. Ids are non-zero; 0 means "no device".
struct AudioDevice {
  uint32_t id = 0;
  std::string name;
  bool operator==(const AudioDevice&) const = default;
};

// Where the audio devices and the default output live: the sound server, or an in-process
// registry when none runs.
class AudioOutputBackend {
 public:
  virtual ~AudioOutputBackend() = default;
  // Every device in the system's order; none when the list can't be read.
  virtual std::optional<std::vector<AudioDevice>> devices() = 0;
  // The current default output; none when it can't be read.
  virtual std::optional<uint32_t> defaultOutputDevice() = 0;
  // False when the system refuses (unknown device, id 0, server error).
  virtual bool setDefaultOutputDevice(uint32_t id) = 0;
};

}  // namespace sys
