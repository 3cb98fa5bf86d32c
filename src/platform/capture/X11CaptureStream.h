#pragma once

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
//
// A stop returns at once: the thread may be waiting for an X server that does not answer, so it
// is joined on a queue of its own, and what it holds of the server (its connection, the damage,
// the window's redirection) is let go when it ends. Nothing is delivered after the stop returns.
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
  struct Held;
  // What the capture's thread uses: shared with the thread, which may outlive the stream.
  struct Work {
    Work(std::string displayName, ContentFilter filter, StreamConfiguration config,
         CaptureStreamDelegate* delegate, std::shared_ptr<foundation::DispatchQueue> sampleQueue);
    ~Work();
    void run(CaptureCompletion started);
    void capture(Held& held, CaptureCompletion& started);
    void wake();
    void deliver(CapturedSample sample);
    void endWithError(const foundation::Error& error);

    const std::string displayName;
    const StreamConfiguration config;
    SampleDelivery delivery;
    std::weak_ptr<CaptureStream> stream;  // the stream samples and the end are reported for

    std::mutex mutex;
    ContentFilter filter;
    std::optional<ContentFilter> pendingFilter;
    CaptureCompletion pendingFilterCompletion;
    bool started = false;
    bool stopping = false;
    const int wakeFd;
  };

  const std::shared_ptr<Work> work_;
  std::thread thread_;
};

}  // namespace capture
