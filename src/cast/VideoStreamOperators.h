#pragma once

#include <cstdint>
#include <memory>

#include "cast/PacketSink.h"

namespace cast {

// The names under which each of the three video streams hands its packets on. They are packet
// sinks with the stream's own method names, nothing more: every stream feeds one PacketFanOut,
// and a receiver's connection is a plain PacketSink.

// Shareable-content stream.
class SckVideoStreamOperator : public PacketSink {
 public:
  virtual void sckSendData(const PacketBuffer& packet, int64_t tag) {}
  virtual void sckStreamDidStop() {}
  void sendPacket(const PacketBuffer& packet, int64_t tag) final { sckSendData(packet, tag); }
  void streamDidStop() final { sckStreamDidStop(); }
};
using SckVideoStreamForwarder = PacketFanOut;

// Display-stream stream.
class IntelVideoStreamOperator : public PacketSink {
 public:
  virtual void intelSendData(const PacketBuffer& packet, int64_t tag) = 0;
  void sendPacket(const PacketBuffer& packet, int64_t tag) final { intelSendData(packet, tag); }
};

// Screen-input stream.
class ArmVideoStreamOperator : public PacketSink {
 public:
  virtual void armSendData(const PacketBuffer& packet, int64_t tag) = 0;
  void sendPacket(const PacketBuffer& packet, int64_t tag) final { armSendData(packet, tag); }
};

// The fan-outs of the two paced streams under their own names: a member may be a sink of both
// kinds, so each takes its own kind.
class IntelVideoStreamForwarder final : public PacketFanOut {
 public:
  void add(const std::shared_ptr<IntelVideoStreamOperator>& member) {
    PacketFanOut::add(std::shared_ptr<PacketSink>(member));
  }
  void intelSendData(const PacketBuffer& packet, int64_t tag) { sendPacket(packet, tag); }
};

class ArmVideoStreamForwarder final : public PacketFanOut {
 public:
  void add(const std::shared_ptr<ArmVideoStreamOperator>& member) {
    PacketFanOut::add(std::shared_ptr<PacketSink>(member));
  }
  void armSendData(const PacketBuffer& packet, int64_t tag) { sendPacket(packet, tag); }
};

// A paced stream as its connections see it.
class IntelVideoStreamForwarding : public PacketSource {
 public:
  virtual IntelVideoStreamForwarder& multicastDelegate() = 0;
  PacketFanOut& fanOut() override { return multicastDelegate(); }
};

class ArmVideoStreamForwarding : public PacketSource {
 public:
  virtual ArmVideoStreamForwarder& multicastDelegate() = 0;
  PacketFanOut& fanOut() override { return multicastDelegate(); }
};

}  // namespace cast
