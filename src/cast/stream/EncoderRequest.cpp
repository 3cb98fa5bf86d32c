/*
 * Turns a receiver's optional attributes into changes of a video configuration. planConfigChange
 * weighs the values from read against the current configuration and returns a changed copy with
 * the action it calls for. The key-frame interval is no part of that plan; applyInterval writes it
 * directly.
 */
#include "cast/stream/EncoderRequest.h"

#include <algorithm>

namespace cast {

bool VideoConfig::fitToSource(rules::Size source) {
  const auto size = rules::scaleDown(int32_t(source.width), int32_t(source.height),
                                     rules::kMaxWidth, rules::kMaxHeight);
  if (size.width == width && size.height == height) return false;
  width = size.width;
  height = size.height;
  return true;
}

EncoderRequest EncoderRequest::read(const EncoderAttributes& a) {
  // Filled by position: the order must match the field declarations, and as the fields share one
  // type, a swap would still compile.
  return {attribute(a, "encoder_req_idr"), attribute(a, "encoder_i_interval"),
          attribute(a, "encoder_width"),   attribute(a, "encoder_height"),
          attribute(a, "encoder_fps"),     attribute(a, "encoder_bitrate")};
}

void EncoderRequest::applyInterval(VideoConfig& config) const {
  // An absent key leaves the interval as it is; 0 gives the default, 1 stays 1.
  if (idrInterval)
    config.idrInterval = *idrInterval < 1 ? rules::kDefaultIdrIntervalMs : *idrInterval;
}

ConfigChange planConfigChange(const VideoConfig& current, const EncoderRequest& request,
                              rules::Size source, RateFallback fallback) {
  ConfigChange out{.config = current, .oldBitrate = current.bitrate};
  // A request with a bitrate but no complete size also ends here, as Unchanged with askedBitrate
  // 0.
  if (!request.sizeRequested()) return out;
  const auto size = rules::scaleDown(int32_t(source.width), int32_t(source.height),
                                     int32_t(*request.width), int32_t(*request.height));
  // With a current rate of 30, an asked 0 becomes 1 under AtLeastOne and 30 under KeepCurrent.
  const int64_t fps = fallback == RateFallback::AtLeastOne ? std::max<int64_t>(*request.fps, 1)
                      : *request.fps > 0                   ? *request.fps
                                                           : current.fps;
  const auto change = rules::encoderChange({current.width, current.height}, current.fps,
                                           current.bitrate, size, fps, request.bitrate);
  out.askedBitrate = change.bitrate;
  if (!change.sizeOrRate && !change.bitrateChanged) return out;
  out.config.bitrate = change.bitrate;
  if (!change.sizeOrRate) {
    out.action = ConfigChange::Action::LiveBitrate;
    return out;
  }
  out.config.width = size.width;
  out.config.height = size.height;
  out.config.fps = fps;
  out.action = ConfigChange::Action::Restart;
  return out;
}

}  // namespace cast
