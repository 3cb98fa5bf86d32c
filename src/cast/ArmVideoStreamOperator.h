#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cast/MulticastDelegate.h"
#include "cast/SckVideoStreamOperator.h"

namespace cast {

// What the screen-input video stream tells the receivers' video connections.
class ArmVideoStreamOperator {
 public:
  virtual ~ArmVideoStreamOperator() = default;
  // One media packet (header and payload) to write; every receiver gets the same buffer.
  virtual void armSendData(const PacketBuffer& packet, int64_t tag) = 0;
};

// The stream's delegate: passes every packet to each registered connection, in order.
class ArmVideoStreamForwarder final : public ArmVideoStreamOperator {
 public:
  void add(const std::shared_ptr<ArmVideoStreamOperator>& member) { members_.add(member); }
  void remove(const ArmVideoStreamOperator* member) { members_.remove(member); }
  size_t count() const { return members_.count(); }
  void armSendData(const PacketBuffer& packet, int64_t tag) override {
    members_.forEach([&](ArmVideoStreamOperator& m) { m.armSendData(packet, tag); });
  }

 private:
  MulticastDelegate<ArmVideoStreamOperator> members_;
};

// A screen-input video stream as its video connections see it: the forwarder they join while
// connected.
class ArmVideoStreamForwarding {
 public:
  virtual ~ArmVideoStreamForwarding() = default;
  virtual ArmVideoStreamForwarder& multicastDelegate() = 0;
};

}  // namespace cast
