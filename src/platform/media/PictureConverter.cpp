/*
 * Converts decoded pictures into tightly packed bytes of one fixed layout and size. The buffer is
 * sized once at construction; convert makes a new libswscale context when the source's size or
 * pixel format differs from the last one, points the output planes into the buffer and scales. The
 * returned pointer is to that same buffer, so the next convert overwrites the earlier result.
 */
#include "platform/media/PictureConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace media {

namespace {

AVPixelFormat avFormat(PictureLayout layout) {
  switch (layout) {
    case PictureLayout::kYuyv: return AV_PIX_FMT_YUYV422;
    case PictureLayout::kI420: return AV_PIX_FMT_YUV420P;
    case PictureLayout::kBgra: return AV_PIX_FMT_BGRA;
  }
  return AV_PIX_FMT_NONE;
}

}  // namespace

PictureConverter::PictureConverter(PictureLayout layout, int width, int height)
    : layout_(layout), width_(width), height_(height), buffer_(frameBytes(layout, width, height)) {}

PictureConverter::~PictureConverter() { sws_freeContext(context_); }

size_t PictureConverter::frameBytes(PictureLayout layout, int width, int height) {
  const auto w = static_cast<size_t>(width);
  const auto h = static_cast<size_t>(height);
  switch (layout) {
    case PictureLayout::kYuyv: return w * h * 2;
    // Chroma sizes round up so that an odd last column or row keeps its samples: 5x3 gives 15 + 2
    // * 3 * 2 = 27 bytes.
    case PictureLayout::kI420: return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case PictureLayout::kBgra: return w * h * 4;
  }
  return 0;
}

const std::vector<uint8_t>* PictureConverter::convert(const DecodedPicture& picture) {
  const int key[3] = {picture.width(), picture.height(), picture.pixelFormat()};
  // Testing context_ as well as the key means a context that could not be made is tried again on
  // the next picture, even if the source is unchanged.
  if (!context_ || key[0] != sourceKey_[0] || key[1] != sourceKey_[1] || key[2] != sourceKey_[2]) {
    sws_freeContext(context_);
    // Same size: a plain format change, where point sampling is exact and cheapest.
    const bool sameSize = key[0] == width_ && key[1] == height_;
    context_ = sws_getContext(key[0], key[1], static_cast<AVPixelFormat>(key[2]), width_, height_,
                              avFormat(layout_), sameSize ? SWS_POINT : SWS_BILINEAR, nullptr,
                              nullptr, nullptr);
    std::copy(key, key + 3, sourceKey_);
  }
  if (!context_) return nullptr;
  uint8_t* dst[4] = {buffer_.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {0, 0, 0, 0};
  switch (layout_) {
    case PictureLayout::kYuyv: dstStride[0] = width_ * 2; break;
    case PictureLayout::kBgra: dstStride[0] = width_ * 4; break;
    case PictureLayout::kI420: {
      const int cw = (width_ + 1) / 2;
      const int ch = (height_ + 1) / 2;
      // These offsets must round as frameBytes does, or V would run past the buffer. At 5x3, U
      // starts at 15, V at 21, and V ends at 27.
      dst[1] = buffer_.data() + static_cast<size_t>(width_) * height_;
      dst[2] = dst[1] + static_cast<size_t>(cw) * ch;
      dstStride[0] = width_;
      dstStride[1] = cw;
      dstStride[2] = cw;
      break;
    }
  }
  const AVFrame* frame = picture.frame();
  int rows = sws_scale(context_, frame->data, frame->linesize, 0, picture.height(), dst, dstStride);
  return rows > 0 ? &buffer_ : nullptr;
}

}  // namespace media
