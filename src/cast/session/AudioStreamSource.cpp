/*
 * Adapts one AudioStream to the cast's audio interface and attaches each receiver's connection to
 * the stream's forwarder.
 */
#include "cast/session/AudioStreamSource.h"

#include "cast/audio/AudioConnection.h"

namespace cast {

AudioStreamSource::AudioStreamSource(std::shared_ptr<AudioStream> stream)
    : stream_(std::move(stream)) {
  stream_->setDelegate(&stream_->multicastDelegate());
}

AudioStreamSource::~AudioStreamSource() { stream_->setDelegate(nullptr); }

void AudioStreamSource::stop() {
  // Only the constructor sets the delegate, so a source stopped here no longer feeds its receivers
  // if started again.
  stream_->stop();
  stream_->setDelegate(nullptr);
}

std::shared_ptr<void> AudioStreamSource::connectReceiver(const krlink::DevicePtr& device,
                                                         int64_t dataPort) {
  auto connection = AudioConnection::create(device, dataPort, stream_);
  // The forwarder holds it weakly: the receiver's audio ends with its session.
  if (connection) stream_->multicastDelegate().add(connection);
  // The caller must keep this handle for as long as the receiver should hear audio.
  return connection;
}

}  // namespace cast
