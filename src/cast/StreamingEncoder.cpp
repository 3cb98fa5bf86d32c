/*
 * Puts a compression session into low-latency streaming shape, with the rate settings in a
 * function of their own that the full setup calls midway.
 */
#include "cast/StreamingEncoder.h"

#include <algorithm>
#include <climits>

#include "cast/VideoStreamRules.h"
#include "platform/foundation/Log.h"

namespace cast {

void applyRatePropertiesToEncoder(media::CompressionSession& encoder, int64_t fps, int64_t bitrate,
                                  const char* name) {
  auto r = rules::rateProperties(bitrate, fps);
  // A returned value is the error. Each setting is tried whether or not the one before was
  // refused.
  if (auto e = encoder.setExpectedFrameRate(int(r.expectedFrameRate))) {
    KLOG_WARN("%s: failed to set expected FPS=%ld error=%s", name, long(r.expectedFrameRate),
              e->message.c_str());
  }
  if (auto e = encoder.setAverageBitRate(int(r.averageBitRate))) {
    KLOG_WARN("%s: failed to set bitrate=%ld error=%s", name, long(r.averageBitRate),
              e->message.c_str());
  }
  // The limit counts bytes over a window of 1.0 second.
  if (auto e = encoder.setDataRateLimit(r.dataRateLimitBytes, 1.0)) {
    KLOG_WARN("%s: failed to set data-rate limit=%ldB/s error=%s", name, long(r.dataRateLimitBytes),
              e->message.c_str());
  }
}

std::optional<foundation::Error> configureForStreaming(media::CompressionSession& encoder,
                                                       int64_t fps, int64_t bitrate,
                                                       const char* name) {
  const int64_t f = rules::effectiveFps(fps);
  encoder.setRealTime(true);
  encoder.setAllowFrameReordering(false);
  // An effective rate of 30 gives 2,592,000 frames; the clamp keeps rates above 24,855 from
  // overflowing the int.
  encoder.setMaxKeyFrameInterval(int(std::min<int64_t>(f * 86400, INT32_MAX)));
  applyRatePropertiesToEncoder(encoder, fps, bitrate, name);
  encoder.setMaxFrameDelayCount(1);
  // Comes last so that the settings above are already in place; its error is the only one the
  // caller sees.
  return encoder.prepareToEncodeFrames();
}

}  // namespace cast
