/*
 * Turns decoded pictures into BGRA images of the same size, keeping the scaling context and
 * released pixel buffers for later calls. An image goes back to the pool from its own deleter, on
 * whichever thread drops the last reference, so the pool has a lock although conversion itself is
 * for one thread.
 */
#include "preview/PreviewImage.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace preview {

struct PreviewImageConverter::Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<PreviewImage>> free;
};

namespace {
constexpr size_t kPoolLimit = 4;
}

PreviewImageConverter::PreviewImageConverter() : pool_(std::make_shared<Pool>()) {}

PreviewImageConverter::~PreviewImageConverter() {
  if (sws_) sws_freeContext(sws_);
}

std::shared_ptr<PreviewImage> PreviewImageConverter::take(int width, int height) {
  std::unique_ptr<PreviewImage> image;
  {
    std::lock_guard lock(pool_->mutex);
    for (auto it = pool_->free.begin(); it != pool_->free.end(); ++it) {
      if ((*it)->width == width && (*it)->height == height) {
        image = std::move(*it);
        pool_->free.erase(it);
        break;
      }
    }
  }
  if (!image) {
    image = std::make_unique<PreviewImage>();
    image->width = width;
    image->height = height;
    // Rows are packed without padding: a width of 1280 gives 5120 bytes per row.
    image->stride = width * 4;
    image->pixels.resize(static_cast<size_t>(image->stride) * static_cast<size_t>(height));
  }
  // Held weakly, so an image may outlive the converter; its deleter then finds no pool and just
  // frees it.
  std::weak_ptr<Pool> pool = pool_;
  return std::shared_ptr<PreviewImage>(image.release(), [pool](PreviewImage* released) {
    // Owned before the lock is taken, so an image that finds the pool full is freed after the lock
    // is released.
    std::unique_ptr<PreviewImage> owned(released);
    if (auto p = pool.lock()) {
      std::lock_guard lock(p->mutex);
      if (p->free.size() < kPoolLimit) p->free.push_back(std::move(owned));
    }
  });
}

PreviewImagePtr PreviewImageConverter::convert(const media::DecodedPicture& picture) {
  const int width = picture.width();
  const int height = picture.height();
  if (width <= 0 || height <= 0) return nullptr;
  // libswscale's fast YUV-to-RGB path leaves the last columns of a row black unless the width
  // is a multiple of 8; other widths take the exact path.
  const int flags = SWS_BILINEAR | (width % 8 != 0 ? SWS_ACCURATE_RND : 0);
  // This call may free the context passed in and return another, so its result must replace sws_,
  // even when it is null.
  sws_ =
      sws_getCachedContext(sws_, width, height, static_cast<AVPixelFormat>(picture.pixelFormat()),
                           width, height, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
  if (!sws_) return nullptr;
  auto image = take(width, height);
  uint8_t* dst[4] = {image->pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {image->stride, 0, 0, 0};
  const AVFrame* frame = picture.frame();
  sws_scale(sws_, frame->data, frame->linesize, 0, height, dst, dstStride);
  return image;
}

}  // namespace preview
