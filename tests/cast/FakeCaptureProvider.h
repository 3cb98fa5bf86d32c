/*
 * Stands in for the screen capture system so that a test decides what is listed, when samples
 * arrive and when starts and stops are reported. The provider keeps each stream it creates, and
 * the test fetches it with last() to push pictures or failures through it. Samples travel over the
 * stream's queue to the delegate, while start reports and content listings come from short-lived
 * threads. The delegate pointer is read under the stream's mutex but called after the lock is
 * released, so a delegate may call back into the stream.
 */
#pragma once

// A capture provider driven by the test: it lists what the test says, and its streams deliver
// the pictures the test pushes, on the sample queue, like a real capture.

#include <atomic>
#include <mutex>

#include "platform/capture/CaptureProvider.h"

namespace castfake {

// Must be owned by a shared_ptr, as createStream arranges, because push and pushNoise call
// shared_from_this.
class FakeCaptureStream final : public capture::CaptureStream,
                                public std::enable_shared_from_this<FakeCaptureStream> {
 public:
  FakeCaptureStream(capture::ContentFilter f, capture::StreamConfiguration c,
                    capture::CaptureStreamDelegate* d, std::shared_ptr<foundation::DispatchQueue> q)
      : filter(std::move(f)), config(c), delegate_(d), queue_(std::move(q)) {}

  capture::ContentFilter filter;
  capture::StreamConfiguration config;
  std::atomic<bool> running{false};
  std::optional<foundation::Error> startError;
  // When set, start and stop reports wait for the test (completeStart / completeStops), so a
  // test can put them where a loaded machine might.
  bool holdStart = false, holdStops = false;

  void startCapture(capture::CaptureCompletion done) override {
    // Settled before any report goes out, so running is already true while a successful start is
    // being held.
    running = !startError;
    auto err = startError;
    if (holdStart) {
      std::lock_guard lock(mutex_);
      heldStart_ = done;
      return;
    }
    // Completes from another thread, as a capture system does.
    std::thread([done, err] { done(err); }).detach();
  }
  void stopCapture(capture::CaptureCompletion done) override {
    {
      std::lock_guard lock(mutex_);
      running = false;
      // Samples still waiting on the queue find a null delegate and are dropped.
      delegate_ = nullptr;
      if (holdStops && done) {
        heldStops_.push_back(done);
        // Cleared so that the call at the end doesn't report a held stop early.
        done = nullptr;
      }
    }
    // Waits its turn behind work already on the queue, so a delivery in progress can finish before
    // the stop is reported. It is skipped on the queue itself, where waiting would block on its
    // own block.
    if (!queue_->isCurrent()) queue_->sync([] {});
    if (done) done(std::nullopt);
  }
  // Reports a held start (on the caller's thread).
  void completeStart() {
    capture::CaptureCompletion done;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock and called after it, so the completion may use the stream again.
      // The error passed is startError as it stands now, not as it was when the start was
      // requested.
      done = std::move(heldStart_);
    }
    if (done) done(startError);
  }
  void completeStops() {
    std::vector<capture::CaptureCompletion> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(heldStops_);
    }
    for (auto& done : held) done(std::nullopt);
  }
  // Takes effect at once and reports success on the caller's thread, before returning.
  void updateContentFilter(const capture::ContentFilter& f,
                           capture::CaptureCompletion done) override {
    filter = f;
    if (done) done(std::nullopt);
  }
  // Delivers one sample (a picture of the configured size filled with luma y, or none).
  void push(std::optional<uint8_t> y, media::MediaTime pts) {
    media::VideoFramePtr picture;
    if (y) {
      auto f = media::VideoFrame::allocate(config.width, config.height);
      // Chroma 128 is neutral, so the picture is a flat grey whose brightness is y.
      f->fill(*y, 128, 128);
      picture = f;
    }
    // A weak pointer keeps a queued sample from prolonging the stream's life; if the stream is
    // gone by then, the sample is dropped.
    std::weak_ptr<FakeCaptureStream> weak = shared_from_this();
    queue_->async([weak, picture, pts] {
      auto self = weak.lock();
      if (!self) return;
      capture::CaptureStreamDelegate* d;
      {
        std::lock_guard lock(self->mutex_);
        d = self->delegate_;
      }
      if (d) d->captureStreamDidOutput(*self, {picture, pts});
    });
  }
  // Delivers a picture of pseudo-random noise (hard to compress: big packets).
  void pushNoise(uint32_t seed, media::MediaTime pts) {
    auto f = media::VideoFrame::allocate(config.width, config.height);
    // The same seed gives the same picture. The added 1 gives seed 0 a nonzero start, as a zero
    // state would produce zeros forever. From state 1 the three shifts give 0x42021, so the first
    // byte is 0x21.
    uint32_t x = seed * 2654435761u + 1;
    for (int p = 0; p < 3; ++p) {
      for (int row = 0; row < f->planeHeight(p); ++row) {
        uint8_t* line = f->plane(p) + row * f->stride(p);
        // Runs over the whole stride, so any padding after the visible width is filled too.
        for (int i = 0; i < f->stride(p); ++i) {
          x ^= x << 13;
          x ^= x >> 17;
          x ^= x << 5;
          line[i] = uint8_t(x);
        }
      }
    }
    media::VideoFramePtr picture = f;
    std::weak_ptr<FakeCaptureStream> weak = shared_from_this();
    queue_->async([weak, picture, pts] {
      auto self = weak.lock();
      if (!self) return;
      capture::CaptureStreamDelegate* d;
      {
        std::lock_guard lock(self->mutex_);
        d = self->delegate_;
      }
      if (d) d->captureStreamDidOutput(*self, {picture, pts});
    });
  }
  // Reports on the caller's thread rather than the queue, and leaves running as it was. After
  // stopCapture there is no delegate, so nothing is reported.
  void failWith(int code) {
    capture::CaptureStreamDelegate* d;
    {
      std::lock_guard lock(mutex_);
      d = delegate_;
    }
    if (d) d->captureStreamDidStop(*this, {capture::kCaptureErrorDomain, code, "lost"});
  }
  // Call it from outside the queue, since it waits for the queue to reach its empty block.
  void drain() {
    queue_->sync([] {});
  }

 private:
  std::mutex mutex_;
  capture::CaptureCompletion heldStart_;
  std::vector<capture::CaptureCompletion> heldStops_;
  // Not owned: it has to stay valid until stopCapture clears it.
  capture::CaptureStreamDelegate* delegate_;
  std::shared_ptr<foundation::DispatchQueue> queue_;
};

class FakeCaptureProvider final : public capture::CaptureProvider {
 public:
  // One display is listed from the start, so mainDisplay() has an answer unless the test empties
  // the list.
  FakeCaptureProvider() { content.displays.push_back({11, "main", {0, 0, 1280, 720}, true}); }
  capture::ShareableContent content;
  std::optional<foundation::Error> contentError;
  bool holdStarts = false, holdStops = false;  // copied into every new stream
  // Holding shared pointers here lets a test inspect a stream after the code under test has let go
  // of it.
  std::vector<std::shared_ptr<FakeCaptureStream>> streams;
  std::mutex mutex;

  void getShareableContent(capture::ShareableContentHandler handler) override {
    capture::ShareableContent c;
    {
      std::lock_guard lock(mutex);
      // Copied at the time of the request, so later edits by the test don't alter an answer under
      // way. The handler gets either the error or the content, never both.
      c = content;
    }
    auto err = contentError;
    std::thread([handler, c, err] {
      if (err)
        handler(std::nullopt, err);
      else
        handler(c, std::nullopt);
    }).detach();
  }
  std::shared_ptr<capture::CaptureStream> createStream(
      const capture::ContentFilter& f, const capture::StreamConfiguration& c,
      capture::CaptureStreamDelegate* d, std::shared_ptr<foundation::DispatchQueue> q) override {
    auto s = std::make_shared<FakeCaptureStream>(f, c, d, std::move(q));
    // Set before the stream is listed, so nobody can find it through last() without its hold
    // flags.
    s->holdStart = holdStarts;
    s->holdStops = holdStops;
    std::lock_guard lock(mutex);
    streams.push_back(s);
    return s;
  }
  std::optional<capture::WindowInfo> windowInfo(uint32_t id) override {
    std::lock_guard lock(mutex);
    for (auto& w : content.windows)
      if (w.id == id) return w;
    return std::nullopt;
  }
  std::optional<capture::DisplayInfo> mainDisplay() override {
    std::lock_guard lock(mutex);
    if (content.displays.empty()) return std::nullopt;
    // Chosen by position in the list, not by a flag.
    return content.displays.front();
  }
  std::optional<media::RgbaImage> snapshotDisplay(uint32_t) override { return std::nullopt; }
  std::optional<media::RgbaImage> snapshotWindow(uint32_t) override { return std::nullopt; }

  size_t streamCount() {
    std::lock_guard lock(mutex);
    return streams.size();
  }
  std::shared_ptr<FakeCaptureStream> last() {
    std::lock_guard lock(mutex);
    return streams.empty() ? nullptr : streams.back();
  }
  // Replaces the entry with the same id in place, which keeps the listing order, or appends a new
  // one.
  void setWindow(capture::WindowInfo w) {
    std::lock_guard lock(mutex);
    for (auto& x : content.windows)
      if (x.id == w.id) {
        x = w;
        return;
      }
    content.windows.push_back(w);
  }
};

}  // namespace castfake
