/*
 * Turns datagrams from a UDP server into encoded audio for one receiver. Conversion, pause check
 * and encoding run on the server's delivery thread, while start() and stop() reach the encoder
 * under a mutex. The server listens from create() on, but its data is dropped until start() has
 * made an encoder.
 */
#include "cast/older/KRAudioSession.h"

#include <cstdio>

namespace cast {

std::shared_ptr<KRAudioSession> KRAudioSession::create(const krlink::DevicePtr& device,
                                                       int64_t dataPort, uint16_t inputPort,
                                                       const std::string& inputAddress) {
  auto session = std::make_shared<KRAudioSession>(device, dataPort);
  session->server_ = std::make_unique<KRAudioUdpServer>();
  // The session owns the server, so a strong pointer in the server's callback would keep both
  // alive for good.
  std::weak_ptr<KRAudioSession> weak = session;
  session->server_->setOnDataReceived([weak](const std::vector<uint8_t>& data, const auto&) {
    if (auto self = weak.lock()) self->onDatagram(data);
  });
  foundation::Error error;
  if (session->server_->start(inputPort, &error, inputAddress)) {
    std::printf("KRAudioUdpServer started on port %d\n", int(session->server_->localPort()));
  } else {
    std::printf("Failed to start KRAudioUdpServer : %s\n", error.message.c_str());
    // The session is still returned; without a server inputPort() is 0 and no datagrams arrive.
    session->server_.reset();
  }
  return session;
}

KRAudioSession::KRAudioSession(const krlink::DevicePtr& device, int64_t dataPort)
    : dataPort_(dataPort),
      sender_(std::make_unique<RtpAudioSender>(device ? device->mHostIp : std::string(), dataPort)),
      converter_(std::make_unique<KRAudioResampleHandle>()) {
  converter_->initWithInputSampleRate(44100, 2, 32, 2, 44100, 2, 16, 1);
}

KRAudioSession::~KRAudioSession() { stop(); }

void KRAudioSession::start() {
  auto encoder = std::make_unique<FdkAACEncoder>();
  encoder->setDelegate(sender_.get());
  std::lock_guard lock(encoderMutex_);
  encoder_ = std::move(encoder);
}

void KRAudioSession::stop() {
  // The input's thread is done with the converter and the encoder once the input has stopped.
  if (server_) {
    // The encoder mutex is not held here, because a datagram in progress may need it to finish.
    server_->stopAudioUdpServer();
    server_.reset();
  }
  {
    std::lock_guard lock(encoderMutex_);
    if (encoder_) {
      encoder_->finish();
      // Cleared after finish(), so anything that call still puts out can reach the sender.
      encoder_->setDelegate(nullptr);
    }
  }
  sender_->close();
}

void KRAudioSession::onDatagram(const std::vector<uint8_t>& data) {
  auto pcm = converter_->resamplePCMData3(data);
  if (!pcm || pauseCast_) return;
  std::lock_guard lock(encoderMutex_);
  if (encoder_) encoder_->encode(*pcm);
}

}  // namespace cast
