#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/H264DecompressionSession.h"

struct SwsContext;

namespace preview {

// One picture of the receiver's screen, ready to paint: 32-bit pixels B, G, R, A in memory
// (Qt's RGB32 on little-endian machines), alpha 255.
struct PreviewImage {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row
  std::vector<uint8_t> pixels;
};
using PreviewImagePtr = std::shared_ptr<const PreviewImage>;

// Converts decoded pictures to PreviewImage with libswscale. Released images return to a small
// pool, so a running stream reuses a few buffers instead of faulting in fresh pages for every
// picture. One thread at a time.
class PreviewImageConverter {
 public:
  PreviewImageConverter();
  ~PreviewImageConverter();
  PreviewImageConverter(const PreviewImageConverter&) = delete;
  PreviewImageConverter& operator=(const PreviewImageConverter&) = delete;

  // Null when the picture has no size or libswscale refuses its format.
  PreviewImagePtr convert(const media::DecodedPicture& picture);

 private:
  struct Pool;
  std::shared_ptr<PreviewImage> take(int width, int height);

  SwsContext* sws_ = nullptr;
  std::shared_ptr<Pool> pool_;
};

}  // namespace preview
