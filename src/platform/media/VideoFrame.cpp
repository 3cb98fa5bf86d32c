/*
 * Allocates the three planes of a 4:2:0 picture, with padded rows, and fills them with one colour.
 */
#include "platform/media/VideoFrame.h"

#include <algorithm>

namespace media {

std::shared_ptr<VideoFrame> VideoFrame::allocate(int width, int height) {
  return std::make_shared<VideoFrame>(width, height);
}

VideoFrame::VideoFrame(int width, int height) : width_(width), height_(height) {
  // Strides rounded to 32 bytes so the scaler's and encoder's vector code can read whole rows.
  auto align = [](int n) { return (n + 31) & ~31; };
  // A width of 1366 gives a luma stride of 1376 and, from 683 chroma samples, a chroma stride of
  // 704, so rows must be stepped by stride, not width.
  strides_[0] = align(width);
  strides_[1] = strides_[2] = align((width + 1) / 2);
  planes_[0].resize(static_cast<size_t>(strides_[0]) * height);
  planes_[1].resize(static_cast<size_t>(strides_[1]) * ((height + 1) / 2));
  planes_[2].resize(static_cast<size_t>(strides_[2]) * ((height + 1) / 2));
}

void VideoFrame::fill(uint8_t y, uint8_t u, uint8_t v) {
  std::fill(planes_[0].begin(), planes_[0].end(), y);
  std::fill(planes_[1].begin(), planes_[1].end(), u);
  std::fill(planes_[2].begin(), planes_[2].end(), v);
}

}  // namespace media
