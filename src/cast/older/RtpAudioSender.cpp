/*
 * Turns each encoded audio frame into one UDP packet: the calling thread numbers, stamps and fills
 * it, then the main queue sends it. The mutex covers the sequence number and the closed flag, so a
 * frame that arrives after close() takes no number.
 */
#include "cast/older/RtpAudioSender.h"

#include <vector>

#include "cast/audio/AudioRtpPacket.h"
#include "link/NetUtils.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"

namespace cast {

RtpAudioSender::RtpAudioSender(std::string host, int64_t dataPort)
    : host_(std::move(host)),
      port_(uint16_t(dataPort)),
      audioSocket_(std::make_shared<net::AsyncUdpSocket>()) {}

RtpAudioSender::~RtpAudioSender() { close(); }

void RtpAudioSender::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  audioSocket_->setDelegate(nullptr);
}

uint16_t RtpAudioSender::seqno() const {
  std::lock_guard lock(mutex_);
  return seqno_;
}

void RtpAudioSender::setSeqno(uint16_t next) {
  std::lock_guard lock(mutex_);
  seqno_ = next;
}

void RtpAudioSender::gotAACEncodedData(std::span<const uint8_t> frame) {
  if (frame.size() > AudioRtpPacket::kMaxPayloadBytes) {
    KLOG_ERROR("dropped an encoded audio frame of %zu bytes (at most %zu fit a packet)",
               frame.size(), AudioRtpPacket::kMaxPayloadBytes);
    return;
  }
  auto packet = std::make_shared<std::vector<uint8_t>>(AudioRtpPacket::kHeaderBytes + frame.size());
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // The counter has 16 bits, so 65535 is followed by 0. Taking the number under the lock keeps
    // two threads from using the same one.
    AudioRtpPacket::writeHeader(*packet, seqno_++,
                                static_cast<uint32_t>(krlink::monotonicMilliseconds()));
  }
  std::copy(frame.begin(), frame.end(), packet->begin() + AudioRtpPacket::kHeaderBytes);
  // The queued send holds copies of host and port and only a weak socket, so it can outlive this
  // object.
  std::weak_ptr<net::AsyncUdpSocket> weak = audioSocket_;
  foundation::DispatchQueue::main().async([weak, packet, host = host_, port = port_] {
    if (auto socket = weak.lock()) socket->send(*packet, host, port, 0);
  });
}

}  // namespace cast
