#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace korvia {

// Switching of the system's default audio output, by device id (0 is none). The application
// restores the saved output through it when it quits during a cast.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual uint32_t get_output_device_id() = 0;
  virtual void set_output_device_id(uint32_t id) = 0;

  // The process's switcher: the system's default output (the same one the sharing screen
  // switches), unless a test installs its own.
  static AudioOutput& shared();
  static void setShared(std::shared_ptr<AudioOutput> output);
};

// The system's default output, through the platform's audio output switching.
class SystemAudioOutput : public AudioOutput {
 public:
  uint32_t get_output_device_id() override;
  void set_output_device_id(uint32_t id) override;
};

// Keeps the default output in memory: the stand-in where no sound server is reachable, and the
// fake tests inspect.
class InProcessAudioOutput : public AudioOutput {
 public:
  uint32_t get_output_device_id() override;
  void set_output_device_id(uint32_t id) override;
  int setCount() const;

 private:
  mutable std::mutex mutex_;
  uint32_t current_ = 0;
  int sets_ = 0;
};

}  // namespace korvia
