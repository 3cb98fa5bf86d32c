/*
 * Shrinks RGBA images for previews and converts I420 pictures to RGBA through libswscale, making
 * and freeing a scaling context in each call so that nothing is shared between calls.
 */
#include "cast/ScaledPreviewImage.h"

#include <cmath>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace cast {

std::pair<int, int> scaledPreviewSize(int width, int height, double m) {
  if (m <= 0 || (width <= int(m) && height <= int(m))) return {width, height};
  // The tighter side sets one scale for both, which keeps the proportions: 1920x1080 with m = 480
  // gives min(0.25, 0.444) = 0.25, so 480x270.
  const double s = std::min(m / width, m / height);
  int w = int(std::round(s * width));
  int h = int(std::round(s * height));
  // A very flat image can round to zero: 4000x2 with m = 100 scales its height to 0.05, which
  // becomes 1 here.
  return {std::max(w, 1), std::max(h, 1)};
}

std::optional<media::RgbaImage> scaledPreviewImage(const std::optional<media::RgbaImage>& image,
                                                   double m) {
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  auto [w, h] = scaledPreviewSize(image->width, image->height, m);
  if (w == image->width && h == image->height) return image;
  SwsContext* ctx = sws_getContext(image->width, image->height, AV_PIX_FMT_RGBA, w, h,
                                   AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!ctx) return image;
  media::RgbaImage out;
  out.width = w;
  out.height = h;
  out.pixels.resize(size_t(w) * h * 4);
  const uint8_t* src[1] = {image->pixels.data()};
  // Rows are taken as tightly packed, four bytes per pixel with no padding.
  int srcStride[1] = {image->width * 4};
  uint8_t* dst[1] = {out.pixels.data()};
  int dstStride[1] = {w * 4};
  int rows = sws_scale(ctx, src, srcStride, 0, image->height, dst, dstStride);
  sws_freeContext(ctx);
  if (rows <= 0) return image;
  return out;
}

std::optional<media::RgbaImage> rgbaImageOf(const media::VideoFrame& frame) {
  // Both sizes are equal, so only the pixel format changes.
  SwsContext* ctx =
      sws_getContext(frame.width(), frame.height(), AV_PIX_FMT_YUV420P, frame.width(),
                     frame.height(), AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
  if (!ctx) return std::nullopt;
  media::RgbaImage out;
  out.width = frame.width();
  out.height = frame.height();
  out.pixels.resize(size_t(out.width) * out.height * 4);
  const uint8_t* src[3] = {frame.plane(0), frame.plane(1), frame.plane(2)};
  // Each plane brings its own stride, since rows may be padded beyond the visible width.
  int srcStride[3] = {frame.stride(0), frame.stride(1), frame.stride(2)};
  uint8_t* dst[1] = {out.pixels.data()};
  int dstStride[1] = {out.width * 4};
  int rows = sws_scale(ctx, src, srcStride, 0, frame.height(), dst, dstStride);
  sws_freeContext(ctx);
  if (rows <= 0) return std::nullopt;
  return out;
}

}  // namespace cast
