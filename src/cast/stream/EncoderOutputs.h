#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "cast/PipelineStatistics.h"
#include "cast/VideoPacketizer.h"
#include "platform/media/CompressionSession.h"

namespace cast {

// The encoder link, both ends. Admission hands a picture to the encoder with `submitPicture`;
// the encoder-output queue keeps an `EncoderOutputs`: which encoder's outputs count (any other
// is stale), the notes admission sent ahead of each picture, and the pictures the encoder holds.
class EncoderOutputs {
 public:
  // Where the paths differ.
  struct Policy {
    const char* name;          // the stream's name in log lines
    const char* staleEncoded;  // the line of a stale encoder's picture, up to "=<encoder>"
  };

  EncoderOutputs(Policy policy, unsigned long instance) : policy_(policy), instance_(instance) {}

  // A new encoder (or none): outputs of any other are stale from now on, and no note is kept.
  void attach(EncoderLink link) {
    encoder_ = std::move(link);
    notes_.clear();
  }
  void detach() { attach({}); }
  void noteSubmitted(const void* encoder, media::MediaTime pts, const FrameNote& note) {
    notes_.add(encoder, pts, note);
  }
  // A new capture: stale outputs are counted afresh.
  void resetStaleCount() { staleCount_ = 0; }
  const EncoderLink& encoder() const { return encoder_; }

  // An encoded picture: its note when it is the current encoder's, with the encode time
  // recorded; none for a stale encoder's (logged, throttled). `configurationDue` goes into that
  // line.
  std::optional<FrameNote> encoded(const media::CompressionSession& session, media::MediaTime pts,
                                   bool configurationDue, PipelineStatistics& stats);
  // A picture the encoder dropped: whether it was the current encoder's (then counted and
  // logged, throttled).
  bool dropped(const media::CompressionSession& session, media::MediaTime pts,
               PipelineStatistics& stats);

 private:
  bool current(const media::CompressionSession& session) const {
    return encoder_.session.get() == &session;
  }

  const Policy policy_;
  const unsigned long instance_;
  EncoderLink encoder_;
  FrameNotes notes_;
  int64_t staleCount_ = 0;
};

// Admission's end: sends the picture's note ahead (`sendNote` posts it to the encoder-output
// queue, where the output comes later), counts the picture as the encoder's and submits it.
// A refusal (or no encoder) takes the count back and is counted; whether the encoder took it.
bool submitPicture(const EncoderLink& encoder, const media::VideoFramePtr& picture,
                   media::MediaTime pts, media::MediaTime duration, bool forceKeyFrame,
                   const FrameNote& note,
                   const std::function<void(const void* encoder, media::MediaTime pts,
                                            const FrameNote& note)>& sendNote,
                   PipelineStatistics& stats);

}  // namespace cast
