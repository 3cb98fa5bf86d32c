#include "cast/PacketSink.h"

#include <algorithm>

#include "platform/foundation/Scheduler.h"
#include "platform/net/WriteBatch.h"

namespace cast {

void PacketFanOut::add(const std::shared_ptr<PacketSink>& member, bool lead) {
  members_.add(member);
  if (!lead) return;
  std::lock_guard lock(backlogMutex_);
  lead_ = member.get();
  leadBacklog_ = {};
}

void PacketFanOut::remove(const PacketSink* member) {
  members_.remove(member);
  std::lock_guard lock(backlogMutex_);
  if (lead_ != member) return;
  lead_ = nullptr;
  leadBacklog_ = {};
}

void PacketFanOut::sendPacket(const PacketBuffer& packet, int64_t tag) {
  // The members' sockets are woken once for the packet, not once per receiver.
  net::WriteBatch batch;
  members_.forEach([&](PacketSink& m) { m.sendPacket(packet, tag); });
}

void PacketFanOut::streamDidStop() {
  members_.forEach([](PacketSink& m) { m.streamDidStop(); });
}

void PacketFanOut::reportBacklog(const PacketSink* member, const WriteBacklog& backlog) {
  std::lock_guard lock(backlogMutex_);
  if (member && member == lead_) leadBacklog_ = backlog;
}

void PacketFanOut::reportWritten(int64_t tag) {
  if (observer_) observer_->packetWritten(tag);
}

rules::BackPressure PacketFanOut::backPressure() const {
  std::lock_guard lock(backlogMutex_);
  rules::BackPressure bp;
  bp.queuedWrites = leadBacklog_.queuedWrites;
  bp.outstandingBytes = leadBacklog_.outstandingBytes;
  if (leadBacklog_.outstandingBytes > 0 && leadBacklog_.oldestWriteStartMs > 0) {
    bp.oldestWriteAgeMs = std::max(0.0, foundation::wallMs() - leadBacklog_.oldestWriteStartMs);
  }
  return bp;
}

}  // namespace cast
