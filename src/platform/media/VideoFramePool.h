#pragma once

#include <memory>

#include "platform/media/VideoFrame.h"

namespace media {

// A bounded set of same-size pictures, made on first need and reused. A picture handed out comes
// back to the free list when its last holder lets it go, through the handle's own deleter, so the
// pool never has to guess from reference counts what is still in use. Pictures still held when
// the pool goes away are freed by their last holder instead. Safe to use from several threads:
// typically one takes pictures and another (the encoder) lets them go.
class VideoFramePool {
 public:
  VideoFramePool(int width, int height, int capacity);
  ~VideoFramePool();
  VideoFramePool(const VideoFramePool&) = delete;
  VideoFramePool& operator=(const VideoFramePool&) = delete;

  // A picture nobody holds, or null when all `capacity` pictures are out. Its content is what
  // its last user left in it.
  std::shared_ptr<VideoFrame> acquire();

  int capacity() const { return capacity_; }
  // Pictures that acquire() could hand out now (free ones plus those not made yet).
  int available() const;

 private:
  struct Shared;
  int width_;
  int height_;
  int capacity_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace media
