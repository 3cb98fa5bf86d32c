#include "platform/media/Scaler.h"

#include <libyuv/convert_from_argb.h>

#include <algorithm>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace media {

Scaler::Scaler() = default;
Scaler::~Scaler() { sws_freeContext(ctx_); }

SwsContext* Scaler::contextFor(int srcW, int srcH, int srcFormat, int dstW, int dstH,
                               int dstFormat) {
  int key[6] = {srcW, srcH, srcFormat, dstW, dstH, dstFormat};
  if (ctx_ && std::equal(key, key + 6, key_)) return ctx_;
  sws_freeContext(ctx_);
  // Bilinear is the usual quality/speed point for screen content going to a video encoder;
  // a same-size conversion takes the fast path.
  int flags = (srcW == dstW && srcH == dstH) ? SWS_POINT : SWS_BILINEAR;
  ctx_ = sws_getContext(srcW, srcH, static_cast<AVPixelFormat>(srcFormat), dstW, dstH,
                        static_cast<AVPixelFormat>(dstFormat), flags, nullptr, nullptr, nullptr);
  std::copy(key, key + 6, key_);
  return ctx_;
}

bool Scaler::scaleToI420(const BgraImage& src, VideoFrame& dst) {
  if (!src.data || src.width <= 0 || src.height <= 0) return false;
  if (src.width == dst.width() && src.height == dst.height()) {
    // Same size, the capture's usual case: a plain colour conversion, with the same matrix and
    // range as libswscale's (BT.601, limited), each chroma sample the mean of its 2x2 block.
    // libyuv's vector code does it in about a tenth of libswscale's time at 1080p, which is a
    // good part of a picture's CPU on the way to the encoder.
    return libyuv::ARGBToI420(src.data, src.stride, dst.plane(0), dst.stride(0), dst.plane(1),
                              dst.stride(1), dst.plane(2), dst.stride(2), src.width,
                              src.height) == 0;
  }
  SwsContext* c = contextFor(src.width, src.height, AV_PIX_FMT_BGR0, dst.width(), dst.height(),
                             AV_PIX_FMT_YUV420P);
  if (!c) return false;
  const uint8_t* srcPlanes[1] = {src.data};
  int srcStrides[1] = {src.stride};
  uint8_t* dstPlanes[3] = {dst.plane(0), dst.plane(1), dst.plane(2)};
  int dstStrides[3] = {dst.stride(0), dst.stride(1), dst.stride(2)};
  return sws_scale(c, srcPlanes, srcStrides, 0, src.height, dstPlanes, dstStrides) > 0;
}

bool Scaler::scaleToRgba(const BgraImage& src, int width, int height, RgbaImage& dst) {
  if (!src.data || src.width <= 0 || src.height <= 0 || width <= 0 || height <= 0) return false;
  SwsContext* c =
      contextFor(src.width, src.height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_RGBA);
  if (!c) return false;
  dst.width = width;
  dst.height = height;
  dst.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  const uint8_t* srcPlanes[1] = {src.data};
  int srcStrides[1] = {src.stride};
  uint8_t* dstPlanes[1] = {dst.pixels.data()};
  int dstStrides[1] = {width * 4};
  if (sws_scale(c, srcPlanes, srcStrides, 0, src.height, dstPlanes, dstStrides) <= 0) return false;
  // The X server leaves the fourth byte undefined; the picture is opaque.
  for (size_t i = 3; i < dst.pixels.size(); i += 4) dst.pixels[i] = 0xff;
  return true;
}

}  // namespace media
