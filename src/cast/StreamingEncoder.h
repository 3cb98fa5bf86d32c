#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/media/CompressionSession.h"

namespace cast {

// The H.264 session settings every video stream uses, whatever captures its pictures. `name`
// is the stream class's name, which starts the warning lines.

// Expected frame rate, average bit rate and data-rate limit from the stream's rate and bitrate
// (rules::rateProperties). A refused property is logged as a warning and otherwise ignored.
void applyRatePropertiesToEncoder(media::CompressionSession& encoder, int64_t fps, int64_t bitrate,
                                  const char* name);

// Latency first: real time, no frame reordering, a forced key frame at most once a day of
// frames, the rate properties, at most one frame held back; then prepares the session to
// encode and returns what that reported. Other refused properties are not checked.
std::optional<foundation::Error> configureForStreaming(media::CompressionSession& encoder,
                                                       int64_t fps, int64_t bitrate,
                                                       const char* name);

}  // namespace cast
