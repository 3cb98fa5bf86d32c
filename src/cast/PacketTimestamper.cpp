/*
 * Turns presentation times into packet timestamps by adding the time passed since a base to that
 * base's uptime, and takes a new base when the times jump.
 */
#include "cast/PacketTimestamper.h"

#include <cmath>

#include "cast/MediaPacket.h"

namespace cast {

void PacketTimestamper::reset() {
  basePts_ = media::MediaTime::invalid();
  baseNtp_ = 0;
  lastSentPts_ = media::MediaTime::invalid();
}

uint64_t PacketTimestamper::stamp(media::MediaTime pts, uint64_t uptimeMsNow) {
  if (!pts.isValid()) return ntpTimeFromMilliseconds(uptimeMsNow);
  const double t = pts.seconds();
  bool keep = basePts_.isValid() && baseNtp_ != 0;
  double d = 0;
  if (keep) {
    d = t - basePts_.seconds();
    // The offset is unsigned, so a time before the base forces a new one even when the step back
    // is within 0.2 s.
    keep = std::isfinite(d) && d >= 0;
  }
  if (keep && lastSentPts_.isValid()) {
    const double step = t - lastSentPts_.seconds();
    keep = step >= -0.2 && step <= 3.0;
  }
  if (!keep) {
    basePts_ = pts;
    baseNtp_ = ntpTimeFromMilliseconds(uptimeMsNow);
    d = 0;
  }
  uint64_t offset = 0;
  // Half a second past the base adds 2147483648.
  if (std::isfinite(d) && d > 0) offset = static_cast<uint64_t>(std::llround(d * 4294967296.0));
  lastSentPts_ = pts;
  return baseNtp_ + offset;
}

}  // namespace cast
