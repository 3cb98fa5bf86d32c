/*
 * Connects the capture device with the expected id to an AAC encoder whose output goes to the RTP
 * sender. PCM is encoded on one serial queue, and the encoder is finished and destroyed there too,
 * so it needs no lock. stop() works downstream: capture, encoder, sender.
 */
#include "cast/older/AudioSession.h"

#include <cstdio>

namespace cast {

struct AudioSession::Encoding {
  std::unique_ptr<FdkAACEncoder> encoder;  // touched on the audio queue only
};

std::shared_ptr<foundation::DispatchQueue> AudioSession::audioQueue() {
  static const auto queue = foundation::DispatchQueue::serial("com.korvia.audio");
  return queue;
}

AudioSession::AudioSession(const krlink::DevicePtr& device, int64_t dataPort, DeviceList devices)
    : dataPort_(dataPort),
      devices_(std::move(devices)),
      sender_(
          std::make_unique<RtpAudioSender>(device ? device->mHostIp : std::string(), dataPort)) {}

AudioSession::~AudioSession() { stop(); }

std::shared_ptr<AudioCaptureDevice> AudioSession::getRecordingAudioDevice() const {
  if (!devices_) return nullptr;
  for (auto& d : devices_())
    if (d && d->uniqueID() == kKorviaAudioCaptureDeviceID) return d;
  return nullptr;
}

void AudioSession::start() {
  auto device = getRecordingAudioDevice();
  if (!device) {
    std::printf("ERROR:can not find KorviaAdudio device!\n");
    return;
  }
  auto encoding = std::make_shared<Encoding>();
  encoding->encoder = std::make_unique<FdkAACEncoder>();
  encoding->encoder->setDelegate(sender_.get());
  // The callback refers to the encoding weakly and to the pause flag by shared ownership, so a
  // late delivery never touches the session itself.
  std::weak_ptr<Encoding> weak = encoding;
  auto paused = paused_;
  // A refused capture start leaves the session as it is, like a refused input.
  if (!device->start(audioQueue(), [weak, paused](std::vector<uint8_t> pcm) {
        auto e = weak.lock();
        if (!e || !e->encoder || *paused) return;
        e->encoder->encode(pcm);
      }))
    return;
  encoding_ = encoding;
  captureDevice_ = device;
}

void AudioSession::stop() {
  if (captureDevice_) captureDevice_->stop();
  captureDevice_.reset();
  // Moving the pointer out makes a second stop() skip this block. The task runs behind deliveries
  // already queued, so encode() and finish() cannot overlap.
  if (auto encoding = std::move(encoding_)) {
    audioQueue()->sync([&encoding] {
      encoding->encoder->finish();
      encoding->encoder.reset();
    });
  }
  sender_->close();
}

}  // namespace cast
