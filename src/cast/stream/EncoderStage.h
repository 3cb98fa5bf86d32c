#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "cast/FrameScrambler.h"
#include "cast/PipelineStatistics.h"
#include "cast/VideoPacketizer.h"
#include "cast/stream/EncoderOutputs.h"
#include "cast/stream/Sender.h"
#include "cast/stream/StreamPolicy.h"

namespace cast {

// The encoder-output stage: on the encoder-output queue, matches each output of the encoder
// with the note admission sent ahead of it (`EncoderOutputs`), packetizes it and hands the
// packets to the sender. Its state is that queue's: which encoder's outputs count, the notes,
// the packetizer's. What went out is reported back to admission through `toAdmission`, before
// the packet that caused it is handed on.
class EncoderStage {
 public:
  EncoderStage(const StreamPolicy& policy, unsigned long instance, PipelineStatistics& stats,
               Sender& sender, bool scramble, ScrambleKey key,
               std::function<void(KeyFrameBook::Change)> toAdmission);

  // A new encoder (or none): outputs of any other are stale from now on; its first key frame
  // brings the configuration.
  void attach(const EncoderLink& link);
  void detach() { outputs_.detach(); }
  void noteSubmitted(const void* encoder, media::MediaTime pts, const FrameNote& note) {
    outputs_.noteSubmitted(encoder, pts, note);
  }
  // A new capture: stale outputs are counted afresh.
  void resetStaleCount() { outputs_.resetStaleCount(); }
  void resendConfigurationWithNextKeyFrame() { packetizer_.resendConfigurationWithNextKeyFrame(); }
  // The stream sent parameter sets of its own: the next picture brings the configuration.
  void configurationDue() { packetizer_.configurationDue(); }

  // From the encoder.
  void encoded(media::CompressionSession& session, const media::EncodedSample& sample);
  void dropped(media::CompressionSession& session, media::MediaTime pts);

  // Read-outs, any thread.
  int64_t encoderDrops() const { return encoderDrops_; }
  int64_t pictureCopies() const { return packetizer_.pictureCopies(); }

 private:
  const StreamPolicy& policy_;
  const unsigned long instance_;
  PipelineStatistics& stats_;
  const bool scramble_;
  const ScrambleKey key_;
  EncoderOutputs outputs_;
  VideoPacketizer packetizer_;
  VideoPacketizer::Output output_;
  std::atomic<int64_t> encoderDrops_{0};
};

}  // namespace cast
