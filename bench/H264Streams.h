#pragma once

// H.264 streams made in memory with libx264 for the decode benchmarks (the tests' own maker),
// and the ffmpeg command line decoding the same stream on one thread to compare against.

#include <string>

#include "support/H264TestStream.h"

namespace bench {

using testsupport::DrawPicture;
using testsupport::H264Stream;
using testsupport::H264StreamSettings;
using testsupport::makeH264Stream;

struct FfmpegDecode {
  bool ran = false;  // ffmpeg was started and finished with success
  // Its own -benchmark figures: from the start of decoding to its end, so without the
  // process's start-up, option parsing, probing and the opening of the input.
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user and system
  // The whole process from outside, start-up included (for reference only).
  double processWallSeconds = 0;
  double processCpuSeconds = 0;
};

// `ffmpeg -threads 1` decoding the stream (through a temporary file) with our decoder's flags
// (low delay, fast) and converting it to `pixelFormat` with the scaler flags `swsFlags` (those of
// the code it is compared with), on one thread, into the null muxer: each picture is converted,
// then dropped without a copy.
FfmpegDecode ffmpegDecode(const H264Stream& stream, const std::string& pixelFormat,
                          const std::string& swsFlags);

}  // namespace bench
