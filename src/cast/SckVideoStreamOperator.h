#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cast/MulticastDelegate.h"

namespace cast {

using PacketBuffer = std::shared_ptr<const std::vector<uint8_t>>;

// What a video stream tells the receivers' video connections.
class SckVideoStreamOperator {
 public:
  virtual ~SckVideoStreamOperator() = default;
  // One media packet (header and payload) to write; every receiver gets the same buffer.
  virtual void sckSendData(const PacketBuffer& packet, int64_t tag) {}
  // Capture ended for good: the connection closes its socket.
  virtual void sckStreamDidStop() {}
};

// The stream's delegate: passes every call to each registered connection, in order.
class SckVideoStreamForwarder final : public SckVideoStreamOperator {
 public:
  void add(const std::shared_ptr<SckVideoStreamOperator>& member) { members_.add(member); }
  void remove(const SckVideoStreamOperator* member) { members_.remove(member); }
  size_t count() const { return members_.count(); }
  void sckSendData(const PacketBuffer& packet, int64_t tag) override {
    members_.forEach([&](SckVideoStreamOperator& m) { m.sckSendData(packet, tag); });
  }
  void sckStreamDidStop() override {
    members_.forEach([](SckVideoStreamOperator& m) { m.sckStreamDidStop(); });
  }

 private:
  MulticastDelegate<SckVideoStreamOperator> members_;
};

}  // namespace cast
