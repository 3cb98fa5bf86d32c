#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "cast/MulticastDelegate.h"
#include "cast/VideoStreamRules.h"

namespace cast {

// One media packet, header and payload in one buffer. Every receiver holds the same buffer;
// nobody changes it once it has been handed on.
using PacketBuffer = std::shared_ptr<const std::vector<uint8_t>>;

// Where a video stream's packets go: the fan-out, a receiver's connection, or a test's sink.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // One packet to write; `tag` rises by one per packet of the stream.
  virtual void sendPacket(const PacketBuffer& packet, int64_t tag) = 0;
  // Capture ended for good.
  virtual void streamDidStop() {}
};

// A member's writes that have not finished yet, as it reports them.
struct WriteBacklog {
  int64_t queuedWrites = 0;
  uint64_t outstandingBytes = 0;
  double oldestWriteStartMs = 0;  // wall clock; 0 with nothing pending
};

// What the fan-out tells the stream that feeds it, on the member's thread.
class PacketFanOutObserver {
 public:
  virtual ~PacketFanOutObserver() = default;
  // A member finished writing the packet of `tag` to its socket.
  virtual void packetWritten(int64_t tag) {}
};

// The fan-out stage: passes every packet to each member in the order they joined, and keeps
// the write backlog of the lead member (the connected receiver's connection), which is the
// only one that may slow the stream down. Admission reads that backlog from here.
class PacketFanOut : public PacketSink {
 public:
  void add(const std::shared_ptr<PacketSink>& member, bool lead = false);
  void remove(const PacketSink* member);
  size_t count() const { return members_.count(); }

  void sendPacket(const PacketBuffer& packet, int64_t tag) override;
  void streamDidStop() override;

  // From the members.
  void reportBacklog(const PacketSink* member, const WriteBacklog& backlog);
  void reportWritten(int64_t tag);

  // The lead member's backlog, its oldest write's age taken now.
  rules::BackPressure backPressure() const;
  // Set once by the owning stream, before any member joins.
  void setObserver(PacketFanOutObserver* observer) { observer_ = observer; }

 private:
  MulticastDelegate<PacketSink> members_;
  PacketFanOutObserver* observer_ = nullptr;
  mutable std::mutex backlogMutex_;
  const PacketSink* lead_ = nullptr;
  WriteBacklog leadBacklog_;
};

// A video stream as its receivers' connections see it: the fan-out they join while connected.
class PacketSource {
 public:
  virtual ~PacketSource() = default;
  virtual PacketFanOut& fanOut() = 0;
};

// The delegate of each of the three video streams is a packet sink (its fan-out, or in tests
// a receiver of its own), under the name each stream gives it.
using SckVideoStreamOperator = PacketSink;
using IntelVideoStreamOperator = PacketSink;
using ArmVideoStreamOperator = PacketSink;

}  // namespace cast
