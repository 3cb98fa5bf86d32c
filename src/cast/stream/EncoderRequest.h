#pragma once

#include <cstdint>
#include <optional>

#include "cast/EncoderAttributes.h"
#include "cast/VideoStreamRules.h"

namespace cast {

// A stream's configuration as one stage knows it.
struct VideoConfig {
  int64_t width = 0, height = 0, fps = 30, bitrate = 0;
  int64_t idrInterval = rules::kDefaultIdrIntervalMs;

  // Takes the size of a captured source, scaled down into the largest size a receiver takes;
  // whether the size changed.
  bool fitToSource(rules::Size source);
};

// A receiver's encoder request ("changeEncoderAttributeRelated") as the stream reads it: every
// key is optional, and a new size counts only with its width, height and rate together.
struct EncoderRequest {
  std::optional<int64_t> idrReq, idrInterval, width, height, fps, bitrate;

  static EncoderRequest read(const EncoderAttributes& a);
  bool sizeRequested() const { return width && height && fps; }
  // The key-frame interval it sets in `config` (below 1: the default).
  void applyInterval(VideoConfig& config) const;
};

// What a request asking for a size does to a configuration. The paths differ in how they read
// an asked rate of 0 or less; where the source size comes from is the caller's.
enum class RateFallback { AtLeastOne, KeepCurrent };

struct ConfigChange {
  enum class Action { Unchanged, Restart, LiveBitrate };
  Action action = Action::Unchanged;
  VideoConfig config;  // the configuration after the change
  int64_t oldBitrate = 0;
  int64_t askedBitrate = 0;  // the bitrate the receiver's request leads to
};

// The asked box scales `source` down (never up); a new size or rate restarts the capture, a new
// bitrate alone goes to the running encoder.
ConfigChange planConfigChange(const VideoConfig& current, const EncoderRequest& request,
                              rules::Size source, RateFallback fallback);

}  // namespace cast
