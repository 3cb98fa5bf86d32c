#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sys {

// What the sound server did, as a watch of it sees it.
enum class SoundServerChange {
  WentAway,          // with all this program had on it; the next server is a new one
  StoppedAnswering,  // stopped or deadlocked: what is on it stays, and nothing plays
  AnswersAgain,      // after it stopped answering
};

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

  // A virtual output device this program adds to the system (a sound server's null sink), so
  // that the default output can be switched to it and what plays there can be recorded. False
  // where the system has no such thing (the in-process registry) or refuses.
  virtual bool createVirtualOutputDevice(const std::string& /*name*/) { return false; }
  // Removes every virtual output device of this name that this program made, in this run or in
  // one that was killed before it could, putting the default output back to the one it had
  // before when it is still the removed device. Returns how many were removed.
  virtual int removeVirtualOutputDevice(const std::string& /*name*/) { return 0; }

  // `onChange` runs on the sound server's queue at each change of the system's sound server
  // while the returned token is held. None where there is no server (the in-process registry).
  virtual std::shared_ptr<void> watch(std::function<void(SoundServerChange)> /*onChange*/) {
    return nullptr;
  }
};

}  // namespace sys
