#pragma once

// H.264 streams made in memory with libx264, for the tests and benchmarks that need a stream as
// a receiver or sender would send it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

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
  int keyInterval = 60;             // 0: x264's own
  int bitrateKbps = 4000;           // average rate; 0: x264's own constant-quality mode
  const char* preset = "veryfast";  // always with the zero-latency tune, as a live sender
  const char* profile = "high";
  int threads = 0;  // 0: x264's own choice
};

// Draws picture `frame` into the I420 planes given.
using DrawPicture = std::function<void(uint8_t* const planes[3], const int strides[3], int frame)>;

H264Stream makeH264Stream(const H264StreamSettings& settings, int frames, const DrawPicture& draw);

}  // namespace testsupport
