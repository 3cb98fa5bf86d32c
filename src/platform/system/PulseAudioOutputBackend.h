#pragma once

#include <string>

#include "platform/system/AudioOutputBackend.h"

namespace sys {

// The PulseAudio sound server (or anything that speaks its protocol), through its command-line
// client run with an argument vector, never a shell. Devices are the server's sinks, named by
// their sink names; a device's id is the sink's index + 1, since 0 means "no device".
// The server is the one the environment names (PULSE_SERVER, XDG_RUNTIME_DIR).
class PulseAudioOutputBackend final : public AudioOutputBackend {
 public:
  explicit PulseAudioOutputBackend(std::string pactl = "pactl");

  // True when the client runs and reaches a server.
  bool isAvailable();

  std::optional<std::vector<AudioDevice>> devices() override;
  std::optional<uint32_t> defaultOutputDevice() override;
  bool setDefaultOutputDevice(uint32_t id) override;

 private:
  std::string pactl_;
};

}  // namespace sys
