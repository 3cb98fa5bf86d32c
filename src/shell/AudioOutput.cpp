/*
 * Keeps one process-wide switcher, created on first use, behind shared(), with one implementation
 * forwarding to the platform and one holding the id in memory.
 */
#include "shell/AudioOutput.h"

#include "platform/system/AudioOutputDevices.h"

namespace korvia {

namespace {
std::shared_ptr<AudioOutput>& sharedOutput() {
  static std::shared_ptr<AudioOutput> output = std::make_shared<SystemAudioOutput>();
  return output;
}
}  // namespace

AudioOutput& AudioOutput::shared() { return *sharedOutput(); }

void AudioOutput::setShared(std::shared_ptr<AudioOutput> output) {
  // Null brings back a system switcher, so shared() has an object to dereference. References
  // obtained earlier do not keep the replaced one alive.
  sharedOutput() = output ? std::move(output) : std::make_shared<SystemAudioOutput>();
}

uint32_t SystemAudioOutput::get_output_device_id() { return sys::get_output_device_id(); }

void SystemAudioOutput::set_output_device_id(uint32_t id) { sys::set_output_device_id(id); }

uint32_t InProcessAudioOutput::get_output_device_id() {
  std::lock_guard lock(mutex_);
  return current_;
}

void InProcessAudioOutput::set_output_device_id(uint32_t id) {
  std::lock_guard lock(mutex_);
  // Like the system, id 0 (no device) is refused and the output stays as it was.
  ++sets_;
  if (id != 0) current_ = id;
}

// Refused calls with id 0 are counted too.
int InProcessAudioOutput::setCount() const {
  std::lock_guard lock(mutex_);
  return sets_;
}

}  // namespace korvia
