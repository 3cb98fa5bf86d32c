#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cast/MulticastDelegate.h"
#include "cast/VideoStreamRules.h"

namespace cast {

// One media packet, header and payload in one buffer. Every receiver holds the same buffer;
// nobody changes it once it has been handed on.
using PacketBuffer = std::shared_ptr<const std::vector<uint8_t>>;

// A sink's writes that have not finished yet, as its socket's send queue has them.
struct WriteBacklog {
  int64_t queuedWrites = 0;       // not finished, the write in progress included
  uint64_t outstandingBytes = 0;  // not written yet, the write in progress included
  double oldestWriteStartMs = 0;  // wall clock; 0 with nothing pending
};

// Where a video stream's packets go: the fan-out, a receiver's connection, or a test's sink.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // One packet to write; `tag` rises by one per packet of the stream.
  virtual void sendPacket(const PacketBuffer& packet, int64_t tag) = 0;
  // Capture ended for good.
  virtual void streamDidStop() {}
  // What is still to write, read from where the writes wait (any thread); none for a sink
  // that never holds a packet back.
  virtual std::optional<WriteBacklog> writeBacklog() const { return std::nullopt; }
};

// What the fan-out tells the stream that feeds it, on the member's thread.
class PacketFanOutObserver {
 public:
  virtual ~PacketFanOutObserver() = default;
  // A member finished writing the packet of `tag` to its socket.
  virtual void packetWritten(int64_t tag) {}
  // Whether that report is wanted for the packet of `tag`, asked as it is handed on: each one
  // costs a wake-up of the member's socket queue and of the stream.
  virtual bool awaitsWritten(int64_t tag) const { return true; }
};

// The fan-out stage: passes every packet to each member in the order they joined, and takes its
// pace from the lead member (the connected receiver's connection), the only one that may slow
// the stream down: admission asks here, and the fan-out reads the lead's send queue then. It
// keeps no figures of its own.
//
// A member takes the stream from the first codec configuration after it joined: a picture
// before it refers to parameter sets and a key frame that went out before the member was there,
// and the receiver cannot decode it. The receiver that joins asks for a key frame, which comes
// after a configuration (CastManager::videoConnectiongChanged); until then a busy machine may
// encode several pictures, and none of them reaches it.
class PacketFanOut : public PacketSink {
 public:
  void add(const std::shared_ptr<PacketSink>& member, bool lead = false);
  void remove(const PacketSink* member);
  size_t count() const { return members_.count(); }

  void sendPacket(const PacketBuffer& packet, int64_t tag) override;
  void streamDidStop() override;

  // From the members: a packet's write finished; whether the stream waits for that report.
  void reportWritten(int64_t tag);
  bool awaitsWritten(int64_t tag) const { return observer_ && observer_->awaitsWritten(tag); }

  // The lead member's backlog as its send queue has it now, its oldest write's age taken now.
  rules::BackPressure backPressure() const;
  std::optional<WriteBacklog> writeBacklog() const override;
  // Set once by the owning stream, before any member joins.
  void setObserver(PacketFanOutObserver* observer) { observer_ = observer; }

 private:
  // Whether `member` is to be handed the packet of `type`; a waiting member stops waiting at a
  // configuration.
  bool takes(const PacketSink& member, uint16_t type);

  MulticastDelegate<PacketSink> members_;
  // Members that joined and have not had a configuration yet.
  mutable std::mutex waitingMutex_;
  std::vector<const PacketSink*> waiting_;
  PacketFanOutObserver* observer_ = nullptr;
  mutable std::mutex leadMutex_;
  std::weak_ptr<PacketSink> lead_;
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
