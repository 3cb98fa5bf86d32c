#include "cast/PacketSink.h"

#include <algorithm>

#include "cast/MediaPacket.h"
#include "platform/foundation/Scheduler.h"
#include "platform/net/WriteBatch.h"

namespace cast {

void PacketFanOut::add(const std::shared_ptr<PacketSink>& member, bool lead) {
  {
    // A packet handed on meanwhile finds it waiting; a member that joins again goes on as it was.
    std::lock_guard lock(waitingMutex_);
    if (members_.add(member) &&
        std::find(waiting_.begin(), waiting_.end(), member.get()) == waiting_.end())
      waiting_.push_back(member.get());
  }
  if (!lead) return;
  std::lock_guard lock(leadMutex_);
  lead_ = member;
}

void PacketFanOut::remove(const PacketSink* member) {
  members_.remove(member);
  {
    std::lock_guard lock(waitingMutex_);
    std::erase(waiting_, member);
  }
  std::lock_guard lock(leadMutex_);
  // A lead that is gone already reads as none anyway.
  if (auto lead = lead_.lock(); !lead || lead.get() == member) lead_.reset();
}

bool PacketFanOut::takes(const PacketSink& member, uint16_t type) {
  std::lock_guard lock(waitingMutex_);
  auto waiting = std::find(waiting_.begin(), waiting_.end(), &member);
  if (waiting == waiting_.end()) return true;
  if (type != kMediaCodecConfig) return false;
  waiting_.erase(waiting);
  return true;
}

void PacketFanOut::sendPacket(const PacketBuffer& packet, int64_t tag) {
  const uint16_t type = packet ? mediaPacketType(*packet) : 0;
  // The members' sockets are woken once for the packet, not once per receiver.
  net::WriteBatch batch;
  members_.forEach([&](PacketSink& m) {
    if (takes(m, type)) m.sendPacket(packet, tag);
  });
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
