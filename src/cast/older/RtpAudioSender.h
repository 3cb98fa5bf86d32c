#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "cast/FdkAACEncoder.h"
#include "platform/net/AsyncUdpSocket.h"

namespace cast {

// The sending half the older audio senders share: each encoded AAC-ELD frame becomes one RTP
// packet (the cast's 12-byte header, their own sequence numbers from 0) sent by UDP to one
// receiver's audio port from the main queue. A frame longer than the 2036 bytes a packet holds
// is dropped with a log line.
class RtpAudioSender final : public FdkAACEncoderDelegate {
 public:
  // The port is taken as an unsigned 16-bit number, as the receiver's reply gives it.
  RtpAudioSender(std::string host, int64_t dataPort);
  ~RtpAudioSender() override;
  RtpAudioSender(const RtpAudioSender&) = delete;
  RtpAudioSender& operator=(const RtpAudioSender&) = delete;

  // Packs the frame at once, on the calling thread, and queues the send on the main queue.
  void gotAACEncodedData(std::span<const uint8_t> frame) override;
  // Nothing is sent any more.
  void close();

  uint16_t seqno() const;
  void setSeqno(uint16_t next);  // for tests of the wrap-around

 private:
  const std::string host_;
  const uint16_t port_;
  std::shared_ptr<net::AsyncUdpSocket> audioSocket_;
  mutable std::mutex mutex_;
  uint16_t seqno_ = 0;
  bool closed_ = false;
};

}  // namespace cast
