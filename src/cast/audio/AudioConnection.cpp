#include "cast/audio/AudioConnection.h"

#include "cast/audio/AudioRtpPacket.h"
#include "cast/audio/AudioStream.h"
#include "platform/foundation/Log.h"

namespace cast {

namespace {
// One queue for the socket callbacks of every audio connection of the process: a packet sent to
// several receivers then wakes one thread for their reports, not one thread per receiver.
std::shared_ptr<foundation::DispatchQueue> audioConnectionSocketQueue() {
  static std::shared_ptr<foundation::DispatchQueue> queue =
      foundation::DispatchQueue::serial("com.korvia.audioConnection.queue");
  return queue;
}
}  // namespace

std::shared_ptr<AudioConnection> AudioConnection::create(const krlink::DevicePtr& device,
                                                         int64_t dataPort,
                                                         std::shared_ptr<AudioStream> audioStream) {
  if (!device || device->mHostIp.empty() || dataPort < 1 || dataPort > 65535) {
    KLOG_WARN("[AudioConnection] no audio for %s: unusable port %lld",
              device ? device->mHostIp.c_str() : "(none)", static_cast<long long>(dataPort));
    return nullptr;
  }
  return std::shared_ptr<AudioConnection>(
      new AudioConnection(device->copy(), dataPort, std::move(audioStream)));
}

AudioConnection::AudioConnection(krlink::DevicePtr device, int64_t dataPort,
                                 std::shared_ptr<AudioStream> audioStream)
    : audioStream_(std::move(audioStream)),
      mDevice_(std::move(device)),
      dataPort_(dataPort),
      socketDelegateQueue_(audioConnectionSocketQueue()),
      audioSocket_(std::make_unique<net::AsyncUdpSocket>(this, *socketDelegateQueue_)) {}

AudioConnection::~AudioConnection() {
  audioSocket_->setDelegate(nullptr);
  audioSocket_->close();
}

void AudioConnection::sendData(std::span<const uint8_t> packet, int64_t tag) {
  if (packet.size() < AudioRtpPacket::kHeaderBytes) return;
  // Each receiver's numbers run from 0 at its own first packet, whenever it joined.
  packet_.assign(packet.begin(), packet.end());
  AudioRtpPacket::setSequence(packet_, nextSequence_++);
  audioSocket_->send(packet_, mDevice_->mHostIp, static_cast<uint16_t>(dataPort_),
                     net::AsyncUdpSocket::kNoTimeout, tag);
}

}  // namespace cast
