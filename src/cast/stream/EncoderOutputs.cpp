/*
 * Keeps the number of pictures the encoder holds true from both ends. submitPicture raises it
 * before the hand-over, and encoded or dropped lowers it when the current encoder gives a picture
 * back. Outputs of any other encoder leave the count and the notes alone and are only tallied as
 * stale.
 */
#include "cast/stream/EncoderOutputs.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"

namespace cast {

namespace {
// True for 1, 30, 60 and so on: the first event is logged at once, a long run sparsely.
bool everyThirtieth(int64_t n) { return n == 1 || n % 30 == 0; }
}  // namespace

std::optional<FrameNote> EncoderOutputs::encoded(const media::CompressionSession& session,
                                                 media::MediaTime pts, bool configurationDue,
                                                 PipelineStatistics& stats) {
  // With no encoder attached the session pointer is null and matches no output, so pending is not
  // dereferenced below.
  if (!current(session)) {
    const int64_t n = ++staleCount_;
    if (everyThirtieth(n)) {
      KLOG_INFO("%s[%lu]: %s=%p currentEncoder=%p firstFrame=%d count=%ld", policy_.name, instance_,
                policy_.staleEncoded, static_cast<const void*>(&session),
                static_cast<void*>(encoder_.session.get()), int(configurationDue), long(n));
    }
    return std::nullopt;
  }
  --*encoder_.pending;
  stats.encodeFinished(pts, foundation::wallMs());
  return notes_.take(&session, pts);
}

bool EncoderOutputs::dropped(const media::CompressionSession& session, media::MediaTime pts,
                             PipelineStatistics& stats) {
  if (!current(session)) {
    const int64_t n = ++staleCount_;
    if (everyThirtieth(n)) {
      KLOG_INFO("%s[%lu]: ignoring stale dropped frame encoder=%p currentEncoder=%p count=%ld",
                policy_.name, instance_, static_cast<const void*>(&session),
                static_cast<void*>(encoder_.session.get()), long(n));
    }
    return false;
  }
  --*encoder_.pending;
  // Taken only to remove the note, since no packet will follow.
  notes_.take(&session, pts);
  stats.removeEncodeSubmission(pts);
  const int64_t n = stats.encoderDropped();
  if (everyThirtieth(n)) {
    KLOG_INFO("%s[%lu]: encoder dropped frame encoder=%p currentEncoder=%p pts=%.6f total=%ld",
              policy_.name, instance_, static_cast<const void*>(&session),
              static_cast<void*>(encoder_.session.get()), pts.isValid() ? pts.seconds() : 0.0,
              long(n));
  }
  return true;
}

bool submitPicture(
    const EncoderLink& encoder, const media::VideoFramePtr& picture, media::MediaTime pts,
    media::MediaTime duration, bool forceKeyFrame, const FrameNote& note,
    const std::function<void(const void*, media::MediaTime, const FrameNote&)>& sendNote,
    PipelineStatistics& stats) {
  if (!encoder.session) {
    stats.encoderRefused();
    return false;
  }
  // Sent first, so that the note is queued ahead of the output it belongs to.
  sendNote(encoder.session.get(), pts, note);
  // Counted and recorded before the call, since the output may arrive on its own queue before
  // encodeFrame returns; the refusal path below undoes both.
  ++*encoder.pending;
  stats.recordEncodeSubmission(pts, foundation::wallMs());
  if (encoder.session->encodeFrame(picture, pts, duration, forceKeyFrame)) return true;
  --*encoder.pending;
  stats.removeEncodeSubmission(pts);
  stats.encoderRefused();
  return false;
}

}  // namespace cast
