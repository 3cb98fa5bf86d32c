#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/H264DecompressionSession.h"

struct SwsContext;

namespace media {

// Packed or planar layouts a decoded picture is converted to for a consumer.
enum class PictureLayout {
  kYuyv,  // 4:2:2 packed Y0 U Y1 V (a camera device's usual format)
  kI420,  // planar 4:2:0, Y then U then V
  kBgra,  // 32-bit B, G, R, A
};

// Converts decoded pictures to one layout and size with libswscale, into a buffer it keeps
// (no allocation per picture once the size is settled). The context is rebuilt only when the
// source changes. One thread at a time.
class PictureConverter {
 public:
  PictureConverter(PictureLayout layout, int width, int height);
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  // The converted bytes (rows packed, no padding), or null when libswscale refuses.
  const std::vector<uint8_t>* convert(const DecodedPicture& picture);

  PictureLayout layout() const { return layout_; }
  int width() const { return width_; }
  int height() const { return height_; }
  static size_t frameBytes(PictureLayout layout, int width, int height);

 private:
  PictureLayout layout_;
  int width_;
  int height_;
  SwsContext* context_ = nullptr;
  int sourceKey_[3] = {};
  std::vector<uint8_t> buffer_;
};

}  // namespace media
