/*
 * Lends out pictures and takes them back through the deleter of each shared_ptr. Free pictures and
 * counters sit in a shared block under one mutex, which both acquire and the deleters use,
 * possibly on different threads.
 */
#include "platform/media/VideoFramePool.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace media {

// Outlives the pool while pictures are out: each handle's deleter holds it.
struct VideoFramePool::Shared {
  std::mutex mutex;
  std::vector<std::unique_ptr<VideoFrame>> free;
  int made = 0;
  int out = 0;
  bool closed = false;

  void giveBack(VideoFrame* frame) {
    // Declared before the lock: once the pool is gone, the picture is freed after unlocking.
    std::unique_ptr<VideoFrame> owned(frame);
    std::lock_guard lock(mutex);
    --out;
    if (!closed) free.push_back(std::move(owned));
  }
};

VideoFramePool::VideoFramePool(int width, int height, int capacity)
    : width_(width),
      height_(height),
      capacity_(std::max(capacity, 1)),
      shared_(std::make_shared<Shared>()) {}

VideoFramePool::~VideoFramePool() {
  // Declared before the lock, so the free pictures are destroyed after the mutex is released.
  std::vector<std::unique_ptr<VideoFrame>> freed;
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  freed.swap(shared_->free);
}

std::shared_ptr<VideoFrame> VideoFramePool::acquire() {
  std::unique_ptr<VideoFrame> frame;
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->free.empty()) {
      frame = std::move(shared_->free.back());
      shared_->free.pop_back();
    } else if (shared_->made < capacity_) {
      // Counted under the lock while the picture is allocated outside it, so threads acquiring
      // together cannot make more than capacity_.
      ++shared_->made;
    } else {
      return nullptr;
    }
    ++shared_->out;
  }
  if (!frame) frame = std::make_unique<VideoFrame>(width_, height_);
  return std::shared_ptr<VideoFrame>(frame.release(),
                                     [shared = shared_](VideoFrame* f) { shared->giveBack(f); });
}

int VideoFramePool::available() const {
  std::lock_guard lock(shared_->mutex);
  // With a capacity of 4 and one picture out this is 3, however many have been made.
  return capacity_ - shared_->out;
}

}  // namespace media
