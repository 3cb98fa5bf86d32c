#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "cast/audio/AudioStreamOperator.h"
#include "link/Device.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/net/AsyncUdpSocket.h"

namespace cast {

class AudioStream;

// One receiver's audio: sends every RTP packet of the cast's audio stream by UDP to the port
// the receiver named in its audio set-up reply. The cast session registers it with the
// stream's forwarder, which holds it weakly, so the receiver's audio ends with its session.
class AudioConnection final : public AudioStreamOperator, public net::AsyncUdpSocketDelegate {
 public:
  // None when the port is not a usable UDP port (1...65535) or the receiver has no address:
  // such a receiver gets no audio, and the others are unaffected.
  static std::shared_ptr<AudioConnection> create(const krlink::DevicePtr& device, int64_t dataPort,
                                                 std::shared_ptr<AudioStream> audioStream);
  ~AudioConnection() override;
  AudioConnection(const AudioConnection&) = delete;
  AudioConnection& operator=(const AudioConnection&) = delete;

  // AudioStreamOperator: queues the packet on this connection's socket, numbered in this
  // connection's own sequence (0 at its first packet); no time-out.
  void sendData(std::span<const uint8_t> packet, int64_t tag) override;

  const krlink::Device& device() const { return *mDevice_; }
  int64_t dataPort() const { return dataPort_; }
  const std::shared_ptr<AudioStream>& audioStream() const { return audioStream_; }

 private:
  AudioConnection(krlink::DevicePtr device, int64_t dataPort,
                  std::shared_ptr<AudioStream> audioStream);

  std::shared_ptr<AudioStream> audioStream_;
  krlink::DevicePtr mDevice_;  // a snapshot taken at creation
  int64_t dataPort_;
  std::shared_ptr<foundation::DispatchQueue> socketDelegateQueue_;
  std::unique_ptr<net::AsyncUdpSocket> audioSocket_;
  std::vector<uint8_t> packet_;
  uint16_t nextSequence_ = 0;
};

}  // namespace cast
