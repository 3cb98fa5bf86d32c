#pragma once

#include <cstdint>

#include "platform/media/MediaTime.h"

namespace cast {

// Maps presentation times to packet timestamps (32.32) through a pacing base: a presentation
// time and the uptime at which it was seen. Timestamps then follow presentation times
// exactly, until a time goes backwards by more than 0.2 s or jumps forward by more than 3 s,
// which takes a new base at the current uptime.
class PacketTimestamper {
 public:
  uint64_t stamp(media::MediaTime pts, uint64_t uptimeMsNow);
  // Forgets the base (a new capture session).
  void reset();
  bool hasBase() const { return basePts_.isValid() && baseNtp_ != 0; }

 private:
  media::MediaTime basePts_;
  uint64_t baseNtp_ = 0;
  media::MediaTime lastSentPts_;
};

}  // namespace cast
