/*
 * Takes each encoder output from its note to its packets. encoded gets the note from outputs_,
 * passes it with the sample to packetizer_, and the packets leave through output_, which the
 * constructor ties to the sender. The result is counted as encoded or as dropped, while a stale
 * output is counted as neither.
 */
#include "cast/stream/EncoderStage.h"

#include "platform/foundation/Log.h"

namespace cast {

EncoderStage::EncoderStage(const StreamPolicy& policy, unsigned long instance,
                           PipelineStatistics& stats, Sender& sender, bool scramble,
                           ScrambleKey key, std::function<void(KeyFrameBook::Change)> toAdmission)
    : policy_(policy),
      instance_(instance),
      stats_(stats),
      scramble_(scramble),
      key_(key),
      outputs_({.name = policy.name, .staleEncoded = policy.staleEncoded}, instance),
      packetizer_(policy.packetizer, instance) {
  // Binds the sender by pointer, so it must outlive this stage.
  output_.send = std::bind_front(&Sender::send, &sender);
  output_.reportTo(std::move(toAdmission));
}

void EncoderStage::attach(const EncoderLink& link) {
  outputs_.attach(link);
  if (link.session) packetizer_.resendConfigurationWithNextKeyFrame();
}

void EncoderStage::encoded(media::CompressionSession& session, const media::EncodedSample& sample) {
  const auto note = outputs_.encoded(session, sample.pts, packetizer_.configurationIsDue(), stats_);
  if (!note) return;
  const auto outcome = packetizer_.packetize(sample, *note, &session, scramble_, key_, output_);
  if (outcome == VideoPacketizer::Outcome::Sent) {
    stats_.frameEncoded();
    return;
  }
  // Any outcome but Sent is a drop, counted in the shared statistics and in the stage's own
  // counter.
  const int64_t n = stats_.encoderDropped();
  ++encoderDrops_;
  if (n == 1 || n % 30 == 0) {
    KLOG_INFO("%s[%lu]: dropping non-key output while configuration is due", policy_.name,
              instance_);
  }
}

void EncoderStage::dropped(media::CompressionSession& session, media::MediaTime pts) {
  // outputs_.dropped has already counted it in stats_, so only the stage's counter is raised here.
  if (outputs_.dropped(session, pts, stats_)) ++encoderDrops_;
}

}  // namespace cast
