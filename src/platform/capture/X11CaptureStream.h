#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/CaptureStream.h"
#include "platform/capture/SampleDelivery.h"
#include "platform/foundation/DispatchQueue.h"

namespace capture {

class X11Connection;

// Captures a display (a region of the root window) or one window (its XComposite pixmap) on a
// thread of its own: a picture at most every minimum interval, and only when XDamage or the
// cursor says something changed; otherwise an empty sample. Pictures are converted to the
// configured size in I420 and come from a pool of queue-depth buffers; when the consumer
// holds them all, the tick is skipped.
class X11CaptureStream final : public CaptureStream,
                               public std::enable_shared_from_this<X11CaptureStream> {
 public:
  X11CaptureStream(std::string displayName, ContentFilter filter, StreamConfiguration config,
                   CaptureStreamDelegate* delegate,
                   std::shared_ptr<foundation::DispatchQueue> sampleQueue);
  ~X11CaptureStream() override;

  void startCapture(CaptureCompletion completion) override;
  void stopCapture(CaptureCompletion completion) override;
  void updateContentFilter(const ContentFilter& filter, CaptureCompletion completion) override;

 private:
  struct Source;
  void run(CaptureCompletion started);
  void wake();
  void deliver(CapturedSample sample);
  void endWithError(const foundation::Error& error);

  std::string displayName_;
  StreamConfiguration config_;
  SampleDelivery delivery_;

  std::mutex mutex_;
  ContentFilter filter_;
  std::optional<ContentFilter> pendingFilter_;
  CaptureCompletion pendingFilterCompletion_;
  bool started_ = false;
  bool stopping_ = false;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace capture
