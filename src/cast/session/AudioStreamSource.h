#pragma once

#include <memory>

#include "cast/audio/AudioStream.h"
#include "cast/session/CastSessionLinks.h"

namespace cast {

// The cast's audio stream as the cast manager and its sessions use it: one AudioStream, and
// one AudioConnection per receiver registered with the stream's forwarder.
class AudioStreamSource final : public CastAudioSource {
 public:
  // Makes the stream's own forwarder its delegate.
  explicit AudioStreamSource(std::shared_ptr<AudioStream> stream);
  ~AudioStreamSource() override;

  void start() override { stream_->start(); }
  // Stops the stream and clears its delegate.
  void stop() override;
  void setPauseResumeMark(bool paused) override { stream_->setPauseResumeMark(paused); }
  bool getPauseMark() const override { return stream_->getPauseMark(); }
  void recordVirtualDevice() override { stream_->recordVirtualDevice(); }
  std::shared_ptr<void> connectReceiver(const krlink::DevicePtr& device, int64_t dataPort) override;

  const std::shared_ptr<AudioStream>& stream() const { return stream_; }

 private:
  std::shared_ptr<AudioStream> stream_;
};

}  // namespace cast
