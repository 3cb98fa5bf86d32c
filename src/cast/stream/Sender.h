#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cast/PacketSink.h"
#include "cast/PacketTimestamper.h"
#include "cast/PipelineStatistics.h"
#include "cast/paths/PacedStreamRules.h"
#include "cast/stream/StageGuard.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Scheduler.h"
#include "platform/media/MediaTime.h"

namespace cast {

// The sender stage: stamps each packet's timestamp into the header in its headroom, numbers it
// and hands the one buffer to the stream's delegate (its fan-out). `send` runs on the
// encoder-output queue, where the packetizer calls it; every other message comes there too
// unless it says otherwise.
class Sender {
 public:
  struct Links {
    std::atomic<PacketSink*>* delegate;
    std::function<rules::BackPressure()> backPressure;  // any thread
    PipelineStatistics* stats;
    StageGuard guard;
    const char* name;
    unsigned long instance;
    // The first picture of a capture session went out (written, where writes are confirmed);
    // on the sender's queue.
    std::function<void()> firstPicture;
  };
  virtual ~Sender() = default;

  virtual void send(uint16_t type, std::vector<uint8_t>&& packet, media::MediaTime pts) = 0;
  // A new capture session `session` at rate `fps` (paced: packets of any other are not sent).
  virtual void startSession(uint64_t session, int64_t fps) = 0;
  // The capture session ended; `session` is the owner's count after the stop.
  virtual void endSession(uint64_t session) = 0;
  // A forced key frame re-anchors the pace (paced only).
  virtual void rebaseNextPacket() {}
  // A connection finished writing the packet of `tag`.
  virtual void written(int64_t tag) {}
  // Whether `written` is wanted for the packet of `tag`; asked on the queue the packet leaves
  // from, while it is handed on.
  virtual bool awaitsWritten(int64_t tag) const { return false; }
  // Whether what went out since the start shows a live stream: more than one picture, the
  // first one written (for the 2 s check, where it is kept).
  virtual bool streamActive(long* sent, int* written) const { return true; }

  // Read-outs, any thread.
  int64_t currentSockTag() const { return sockTagMirror_; }
  int64_t framesSent() const { return framesSentMirror_; }
  bool firstPictureWritten() const { return firstWrittenMirror_; }

 protected:
  explicit Sender(Links links) : links_(std::move(links)) {}
  // Hands the stamped packet on, counted; on the queue the packet leaves from.
  void handOn(const PacketBuffer& packet, uint16_t type, int64_t tag);

  Links links_;
  std::atomic<int64_t> sockTagMirror_{0}, framesSentMirror_{0};
  std::atomic<bool> firstWrittenMirror_{false};
};

// Shareable content: every packet leaves at once, from the encoder-output queue, stamped from
// its presentation time; the first picture's write is confirmed.
class ImmediateSender final : public Sender {
 public:
  explicit ImmediateSender(Links links) : Sender(std::move(links)) {}
  void send(uint16_t type, std::vector<uint8_t>&& packet, media::MediaTime pts) override;
  void startSession(uint64_t session, int64_t fps) override;
  void endSession(uint64_t session) override { timestamper_.reset(); }
  void written(int64_t tag) override;
  // Only the first picture's write, until it is confirmed.
  bool awaitsWritten(int64_t tag) const override {
    return !firstFrameWritten_ && tag == firstFrameSockTag_;
  }
  bool streamActive(long* sent, int* written) const override;

 private:
  PacketTimestamper timestamper_;
  int64_t sockTag_ = 0, firstFrameSockTag_ = -1, framesSentSinceStart_ = 0;
  bool firstFrameWritten_ = false;
};

// The older paths: each packet is scheduled on the pacing queue at a time that follows its
// presentation time (the pacer, on the encoder-output queue); packets of a session that has
// ended are not sent.
class PacedSender final : public Sender {
 public:
  PacedSender(Links links, bool strictOrder, std::shared_ptr<foundation::DispatchQueue> pacing)
      : Sender(std::move(links)), pacer_(strictOrder), pacingQueue_(std::move(pacing)) {}
  void send(uint16_t type, std::vector<uint8_t>&& packet, media::MediaTime pts) override;
  void startSession(uint64_t session, int64_t fps) override;
  void endSession(uint64_t session) override;
  void rebaseNextPacket() override { pacer_.forceRebaseNextFrame(); }

 private:
  // Encoder-output queue.
  paced::Pacer pacer_;
  uint64_t session_ = 0;
  int64_t fps_ = 30;
  foundation::TimePoint lastDeadline_{};
  // Pacing queue.
  std::shared_ptr<foundation::DispatchQueue> pacingQueue_;
  struct Pacing {
    uint64_t session = 0;
    int64_t sockTag = 0, framesSent = 0;
    uint64_t firstPictureOf = 0;  // the session whose first picture was reported
  } pacing_;
};

}  // namespace cast
