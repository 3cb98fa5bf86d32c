#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "cast/MulticastDelegate.h"
#include "platform/net/WriteBatch.h"

namespace cast {

// What the audio stream tells the receivers' audio connections.
class AudioStreamOperator {
 public:
  virtual ~AudioStreamOperator() = default;
  // One RTP packet; the receiver copies what it keeps before returning.
  virtual void sendData(std::span<const uint8_t> packet, int64_t tag) {}
};

// The stream's delegate: passes every packet to each registered connection, in order.
class AudioStreamForwarder final : public AudioStreamOperator {
 public:
  void add(const std::shared_ptr<AudioStreamOperator>& member) { members_.add(member); }
  void remove(const AudioStreamOperator* member) { members_.remove(member); }
  size_t count() const { return members_.count(); }
  void sendData(std::span<const uint8_t> packet, int64_t tag) override {
    // The connections' sockets are woken once for the packet, not once per receiver.
    net::WriteBatch batch;
    members_.forEach([&](AudioStreamOperator& m) { m.sendData(packet, tag); });
  }

 private:
  MulticastDelegate<AudioStreamOperator> members_;
};

}  // namespace cast
