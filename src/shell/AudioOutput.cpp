#include "shell/AudioOutput.h"

namespace korvia {

namespace {
std::shared_ptr<AudioOutput>& sharedOutput() {
  static std::shared_ptr<AudioOutput> output = std::make_shared<InProcessAudioOutput>();
  return output;
}
}  // namespace

AudioOutput& AudioOutput::shared() { return *sharedOutput(); }

void AudioOutput::setShared(std::shared_ptr<AudioOutput> output) {
  sharedOutput() = output ? std::move(output) : std::make_shared<InProcessAudioOutput>();
}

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

int InProcessAudioOutput::setCount() const {
  std::lock_guard lock(mutex_);
  return sets_;
}

}  // namespace korvia
