#pragma once

#include <cstdint>
#include <mutex>

#include "cast/VideoPacketizer.h"
#include "cast/stream/EncoderRequest.h"
#include "cast/stream/StreamPolicy.h"
#include "platform/capture/CaptureProvider.h"

namespace cast {

// The capture intake stage, on the capture queue: which capture's deliveries count (any other
// capture's are stale), whether a delivery goes on to admission, and the last picture, kept for
// a key frame on demand and for the preview (the one field another thread reads, under its own
// lock; written only here).
class CaptureIntake {
 public:
  CaptureIntake(const StreamPolicy& policy, unsigned long instance)
      : policy_(policy), instance_(instance) {}

  // The capture whose deliveries count from now on. The capture made ready for it brings the
  // last picture it gave meanwhile, for the key frame its first admission makes.
  void capture(const void* stream);
  // A capture made ready to take the current one's place: until it does, its deliveries go on
  // to nothing, but its last picture is kept. None: no capture is made ready.
  void prepare(const void* stream);
  bool isPrepared(const void* stream) const { return stream && stream == prepared_; }
  // A delivery of the capture made ready: its picture kept. True for its first delivery.
  bool keepPrepared(const capture::CapturedSample& sample);
  // No capture any more; the picture is forgotten. `destroyed`: the stream's last one (the
  // capture made ready goes too).
  void end(bool destroyed);
  // A new capture session: the counts of stale deliveries start again.
  void startSession();

  // Whether a delivery of `stream` goes on to admission, which feeds `encoder` at `config`'s
  // size; its picture (if any) is kept.
  bool take(const void* stream, const capture::CapturedSample& sample, const EncoderLink& encoder,
            const VideoConfig& config);

  // Any thread.
  media::VideoFramePtr picture() const;

 private:
  const StreamPolicy& policy_;
  const unsigned long instance_;
  const void* stream_ = nullptr;
  const void* prepared_ = nullptr;
  bool preparedDelivered_ = false;
  media::VideoFramePtr preparedPicture_;
  bool destroyed_ = false, firstFrameReceived_ = false;
  int64_t staleStreamFrames_ = 0, nilEncoderFrames_ = 0;
  mutable std::mutex pictureLock_;
  media::VideoFramePtr picture_;
};

}  // namespace cast
