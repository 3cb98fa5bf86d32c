#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/capture/CaptureStream.h"
#include "platform/foundation/DispatchQueue.h"

namespace capture {

// How a capture stream hands its samples and its end to its delegate, the same for every kind of
// stream:
// - samples go to the delegate on the sample queue, each task holding the stream weakly: were it
//   the last owner, the stream would be destroyed on that queue, where stopping (which waits for
//   the queue) cannot run;
// - stopping clears the delegate first and then waits for the queue, so a delegate seen by a
//   delivery stays alive for its call, and nothing is delivered after the stop returns;
// - the stream's own end is reported only when nobody asked it to stop, and a report under way
//   on another thread has ended when the stop returns (the stream's threads may outlive it).
class SampleDelivery {
 public:
  SampleDelivery(CaptureStreamDelegate* delegate, std::shared_ptr<foundation::DispatchQueue> queue)
      : queue_(std::move(queue)), delegate_(delegate) {}

  const std::shared_ptr<foundation::DispatchQueue>& queue() const { return queue_; }

  void deliver(std::weak_ptr<CaptureStream> stream, CapturedSample sample) {
    queue_->async([this, stream = std::move(stream), sample = std::move(sample)] {
      auto self = stream.lock();
      if (!self) return;
      // The stream owns this object: alive while the stream is.
      if (CaptureStreamDelegate* d = delegate()) d->captureStreamDidOutput(*self, sample);
    });
  }

  void endWithError(CaptureStream& stream, const foundation::Error& error);

  // Stopping, first step: no delegate any more, and stopRequested() is true from now on.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      delegate_ = nullptr;
    }
    stopRequested_ = true;
    // Taken on the thread that reports, too: a stop from inside the report goes on.
    std::lock_guard reported(reporting_);
  }
  // Stopping, last step (once the stream's threads are done): waits out a delivery in progress,
  // unless called on the sample queue itself.
  void waitForDeliveries() {
    if (!queue_->isCurrent()) queue_->sync([] {});
  }
  bool stopRequested() const { return stopRequested_; }
  // For waits that take a cancel flag (the portal's calls).
  std::atomic<bool>& stopFlag() { return stopRequested_; }

 private:
  CaptureStreamDelegate* delegate() {
    std::lock_guard lock(mutex_);
    return delegate_;
  }

  const std::shared_ptr<foundation::DispatchQueue> queue_;
  std::mutex mutex_;
  std::recursive_mutex reporting_;  // held while the end is reported
  CaptureStreamDelegate* delegate_;
  std::atomic<bool> stopRequested_{false};
};

}  // namespace capture
