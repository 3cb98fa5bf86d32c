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
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user and system
};

// `ffmpeg -threads 1` decoding the stream (through a temporary file) to raw pictures in
// `pixelFormat`, written to /dev/null.
FfmpegDecode ffmpegDecode(const H264Stream& stream, const std::string& pixelFormat);

}  // namespace bench
