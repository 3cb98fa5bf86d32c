#include "cast/PacketSink.h"

#include <algorithm>

#include "platform/foundation/Scheduler.h"
#include "platform/net/WriteBatch.h"

namespace cast {

void PacketFanOut::add(const std::shared_ptr<PacketSink>& member, bool lead) {
  members_.add(member);
  if (!lead) return;
  std::lock_guard lock(leadMutex_);
  lead_ = member;
}

void PacketFanOut::remove(const PacketSink* member) {
  members_.remove(member);
  std::lock_guard lock(leadMutex_);
  // A lead that is gone already reads as none anyway.
  if (auto lead = lead_.lock(); !lead || lead.get() == member) lead_.reset();
}

void PacketFanOut::sendPacket(const PacketBuffer& packet, int64_t tag) {
  // The members' sockets are woken once for the packet, not once per receiver.
  net::WriteBatch batch;
  members_.forEach([&](PacketSink& m) { m.sendPacket(packet, tag); });
}

void PacketFanOut::streamDidStop() {
  members_.forEach([](PacketSink& m) { m.streamDidStop(); });
}

void PacketFanOut::reportWritten(int64_t tag) {
  if (observer_) observer_->packetWritten(tag);
}

std::optional<WriteBacklog> PacketFanOut::writeBacklog() const {
  std::shared_ptr<PacketSink> lead;
  {
    std::lock_guard lock(leadMutex_);
    lead = lead_.lock();
  }
  // Asked outside the lock: the member reads its own socket's queue.
  if (!lead) return std::nullopt;
  return lead->writeBacklog();
}

rules::BackPressure PacketFanOut::backPressure() const {
  rules::BackPressure bp;
  const auto backlog = writeBacklog();
  if (!backlog) return bp;
  bp.queuedWrites = backlog->queuedWrites;
  bp.outstandingBytes = backlog->outstandingBytes;
  if (backlog->outstandingBytes > 0 && backlog->oldestWriteStartMs > 0) {
    bp.oldestWriteAgeMs = std::max(0.0, foundation::wallMs() - backlog->oldestWriteStartMs);
  }
  return bp;
}

}  // namespace cast
