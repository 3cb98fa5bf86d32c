#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/media/VideoFrame.h"

struct SwsContext;

namespace media {

// A picture in 32-bit pixels as the X server hands it out (B, G, R, X in memory).
struct BgraImage {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row
  const uint8_t* data = nullptr;
};

// An RGBA picture that owns its pixels (R, G, B, A in memory, premultiplied alpha).
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * 4 bytes per row
};

// Converts 32-bit captures to the encoder's size and format: with libyuv when only the format
// changes, with libswscale when the size does too. The libswscale context is rebuilt only when
// the source or destination size changes.
class Scaler {
 public:
  Scaler();
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // Scales src into dst (whose size is the output size). False when the conversion fails.
  bool scaleToI420(const BgraImage& src, VideoFrame& dst);
  // Scales src to an RGBA image of the given size.
  bool scaleToRgba(const BgraImage& src, int width, int height, RgbaImage& dst);

 private:
  SwsContext* contextFor(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat);

  SwsContext* ctx_ = nullptr;
  int key_[6] = {};
};

}  // namespace media
