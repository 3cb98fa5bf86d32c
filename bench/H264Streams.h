#pragma once

// H.264 streams made in memory with libx264 for the decode benchmarks, and the ffmpeg command
// line decoding the same stream on one thread to compare against.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Annex B: the parameter sets apart, then one access unit per picture.
struct H264Stream {
  std::string config;                 // SPS and PPS
  std::vector<std::string> pictures;  // one access unit each
  size_t bytes() const;
};

struct H264StreamSettings {
  int width = 1920;
  int height = 1080;
  int fps = 30;
  int keyInterval = 60;
  int bitrateKbps = 4000;
  const char* preset = "veryfast";  // always with the zero-latency tune, as a live sender
};

// Draws picture `frame` into the I420 planes given.
using DrawPicture = std::function<void(uint8_t* const planes[3], const int strides[3], int frame)>;

H264Stream makeH264Stream(const H264StreamSettings& settings, int frames, const DrawPicture& draw);

struct FfmpegDecode {
  bool ran = false;  // ffmpeg was started and finished with success
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user and system
};

// `ffmpeg -threads 1` decoding the stream (through a temporary file) to raw pictures in
// `pixelFormat`, written to /dev/null.
FfmpegDecode ffmpegDecode(const H264Stream& stream, const std::string& pixelFormat);

}  // namespace bench
