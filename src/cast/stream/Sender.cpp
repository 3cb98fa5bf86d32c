#include "cast/stream/Sender.h"

#include <chrono>

#include "cast/MediaPacket.h"
#include "platform/foundation/Log.h"

namespace cast {

void Sender::handOn(const PacketBuffer& packet, uint16_t type, int64_t tag) {
  sockTagMirror_ = tag;
  const int64_t before = links_.backPressure().queuedWrites;
  if (auto* d = links_.delegate->load()) d->sendPacket(packet, tag);
  const int64_t after = links_.backPressure().queuedWrites;
  const bool picture = type == kMediaPicture || type == kMediaScrambledPicture;
  links_.stats->packetSent(packet->size(), picture, before, after);
}

void ImmediateSender::startSession(uint64_t, int64_t) {
  timestamper_.reset();
  framesSentSinceStart_ = 0;
  framesSentMirror_ = 0;
  firstFrameSockTag_ = -1;
  firstFrameWritten_ = false;
  firstWrittenMirror_ = false;
}

void ImmediateSender::send(uint16_t type, std::vector<uint8_t>&& bytes, media::MediaTime pts) {
  const uint64_t timestamp = timestamper_.stamp(pts, foundation::uptimeMs());
  writeMediaHeader(bytes, type, timestamp);
  auto packet = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  const int64_t tag = ++sockTag_;
  // The first picture's tag is known, and the picture counted, before it is handed on: its
  // write may complete on the socket's queue before the send returns, and whoever reads the
  // count must not find a picture that already reached the receiver missing from it.
  if (type == kMediaPicture || type == kMediaScrambledPicture) {
    if (firstFrameSockTag_ == -1) firstFrameSockTag_ = tag;
    framesSentMirror_ = ++framesSentSinceStart_;
  }
  handOn(packet, type, tag);
}

void ImmediateSender::written(int64_t tag) {
  if (firstFrameSockTag_ == -1 || firstFrameSockTag_ != tag || firstFrameWritten_) return;
  firstFrameWritten_ = true;
  firstWrittenMirror_ = true;
  KLOG_INFO("%s[%lu]: first frame socket write confirmed (tag=%ld)", links_.name, links_.instance,
            long(tag));
  if (links_.firstPicture) links_.firstPicture();
}

bool ImmediateSender::streamActive(long* sent, int* written) const {
  *sent = long(framesSentSinceStart_);
  *written = int(firstFrameWritten_);
  return *sent > 1 && *written;
}

void PacedSender::startSession(uint64_t session, int64_t fps) {
  session_ = session;
  fps_ = fps;
  pacer_.reset();
  // Posted before any packet of the session is scheduled there.
  pacingQueue_->async(links_.guard([this, session] { pacing_.session = session; }));
}

void PacedSender::endSession(uint64_t session) {
  pacingQueue_->async(links_.guard([this, session] { pacing_.session = session; }));
}

void PacedSender::send(uint16_t type, std::vector<uint8_t>&& bytes, media::MediaTime pts) {
  // The pacer runs on the monotonic clock, so a step of the wall clock neither stalls nor
  // bursts the sender, and every deadline is computed from one reading of it.
  const foundation::TimePoint now = foundation::now();
  const double nowMs = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
  const paced::Pacer::Decision d = pacer_.schedule(pts, nowMs, foundation::uptimeMs(), fps_);
  // Packets leave in the order they were produced: a codec configuration and its picture
  // share a slot, and rounding must never put the picture first.
  const foundation::TimePoint deadline =
      std::max(now + std::chrono::duration_cast<foundation::Duration>(
                         std::chrono::duration<double, std::milli>(d.delayMs)),
               lastDeadline_);
  lastDeadline_ = deadline;
  if (d.rebaseLogged) {
    KLOG_WARN("%s[%lu]: sender pacer rebase ptsDelta=%.3fs diff=%.1fms zeroDelayCnt=%ld",
              links_.name, links_.instance, d.ptsDelta, d.diffMs, long(d.zeroDelayCount));
  }
  writeMediaHeader(bytes, type, d.timestamp);
  auto packet = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  foundation::Scheduler::shared().schedule(
      deadline, *pacingQueue_, links_.guard([this, session = session_, packet, type] {
        if (pacing_.session != session) return;
        const int64_t tag = ++pacing_.sockTag;
        const bool picture = type == kMediaPicture || type == kMediaScrambledPicture;
        if (picture) framesSentMirror_ = ++pacing_.framesSent;
        handOn(packet, type, tag);
        if (picture && pacing_.firstPictureOf != session) {
          pacing_.firstPictureOf = session;
          if (links_.firstPicture) links_.firstPicture();
        }
      }));
}

}  // namespace cast
