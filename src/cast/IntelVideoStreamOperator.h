#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cast/MulticastDelegate.h"
#include "cast/SckVideoStreamOperator.h"

namespace cast {

// What the display-stream video stream tells the receivers' video connections.
class IntelVideoStreamOperator {
 public:
  virtual ~IntelVideoStreamOperator() = default;
  // One media packet (header and payload) to write; every receiver gets the same buffer.
  virtual void intelSendData(const PacketBuffer& packet, int64_t tag) = 0;
};

// The stream's delegate: passes every packet to each registered connection, in order.
class IntelVideoStreamForwarder final : public IntelVideoStreamOperator {
 public:
  void add(const std::shared_ptr<IntelVideoStreamOperator>& member) { members_.add(member); }
  void remove(const IntelVideoStreamOperator* member) { members_.remove(member); }
  size_t count() const { return members_.count(); }
  void intelSendData(const PacketBuffer& packet, int64_t tag) override {
    members_.forEach([&](IntelVideoStreamOperator& m) { m.intelSendData(packet, tag); });
  }

 private:
  MulticastDelegate<IntelVideoStreamOperator> members_;
};

// A display-stream video stream as its video connections see it: the forwarder they join while
// connected.
class IntelVideoStreamForwarding {
 public:
  virtual ~IntelVideoStreamForwarding() = default;
  virtual IntelVideoStreamForwarder& multicastDelegate() = 0;
};

}  // namespace cast
