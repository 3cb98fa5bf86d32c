#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace media {

// One picture in planar 4:2:0 (I420: Y, then U and V at half size), the format the capture
// hands to the encoder. Even sizes only.
class VideoFrame {
 public:
  static std::shared_ptr<VideoFrame> allocate(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  uint8_t* plane(int i) { return planes_[i].data(); }
  const uint8_t* plane(int i) const { return planes_[i].data(); }
  int stride(int i) const { return strides_[i]; }
  int planeHeight(int i) const { return i == 0 ? height_ : height_ / 2; }
  // Fills the picture with one colour given in limited-range YUV.
  void fill(uint8_t y, uint8_t u, uint8_t v);

  VideoFrame(int width, int height);

 private:
  int width_;
  int height_;
  int strides_[3];
  std::vector<uint8_t> planes_[3];
};

using VideoFramePtr = std::shared_ptr<const VideoFrame>;

}  // namespace media
