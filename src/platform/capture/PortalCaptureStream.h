#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/capture/CaptureStream.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/capture/SampleDelivery.h"
#include "platform/foundation/DispatchQueue.h"

namespace capture {

// A capture on a Wayland session: the desktop portal's ScreenCast session (the portal's own
// dialog picks the monitor or window) and its PipeWire stream, whose shared-memory BGRx/RGBx
// buffers are scaled into the same picture pool and I420 conversion the X11 capture feeds.
// The portal's restore token is kept as a setting, so the next cast of a session that allows
// it skips the dialog.
class PortalCaptureStream final : public CaptureStream,
                                  public std::enable_shared_from_this<PortalCaptureStream> {
 public:
  // The setting holding the portal's restore token.
  static constexpr const char* kRestoreTokenKey = "KorviaScreenCastRestoreToken";

  PortalCaptureStream(ContentFilter filter, StreamConfiguration config,
                      CaptureStreamDelegate* delegate,
                      std::shared_ptr<foundation::DispatchQueue> sampleQueue);
  ~PortalCaptureStream() override;
  PortalCaptureStream(const PortalCaptureStream&) = delete;
  PortalCaptureStream& operator=(const PortalCaptureStream&) = delete;

  // Starting waits for the user's choice in the portal's dialog (on a thread of the stream).
  void startCapture(CaptureCompletion completion) override;
  void stopCapture(CaptureCompletion completion) override;
  // The portal chooses what is shared: a new filter asks it again (a new session).
  void updateContentFilter(const ContentFilter& filter, CaptureCompletion completion) override;

  struct Session;  // the portal session and its PipeWire stream

 private:
  void run(ContentFilter filter, CaptureCompletion started);
  void closeSession();
  void deliver(CapturedSample sample);
  void endWithError(const foundation::Error& error);

  const StreamConfiguration config_;
  SampleDelivery delivery_;
  std::mutex mutex_;
  ContentFilter filter_;
  bool started_ = false;
  bool stopping_ = false;
  std::thread starter_;
  std::unique_ptr<Session> session_;
};

}  // namespace capture
