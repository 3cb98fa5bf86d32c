#pragma once

#include <atomic>
#include <functional>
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
//
// How a start ends, through the start's completion (error domain kCaptureErrorDomain):
// kCaptureUserDeclined when the user cancelled the portal's dialog, kCaptureServiceLost when the
// portal (or its desktop back end) left the bus meanwhile, kCaptureFailedToStart when it refused
// or failed (or a stop came first), kCaptureNoServer without a session bus or PipeWire. Each
// comes as soon as it is known. A running stream whose portal goes away ends with
// kCaptureServiceLost, one whose screen goes away with kCaptureSourceLost.
class PortalCaptureStream final : public CaptureStream,
                                  public std::enable_shared_from_this<PortalCaptureStream> {
 public:
  // The settings holding the portal's restore tokens, one per kind of session: a token is good
  // only for the kind that made it.
  static constexpr const char* kRestoreTokenKey = "KorviaScreenCastRestoreToken";
  static constexpr const char* kRemoteDesktopRestoreTokenKey = "KorviaRemoteDesktopRestoreToken";

  // `remoteControlWanted` is asked at each start: whether the share should let the receiver
  // control this computer (a RemoteDesktop session, where the portal offers one). Null: no.
  PortalCaptureStream(ContentFilter filter, StreamConfiguration config,
                      CaptureStreamDelegate* delegate,
                      std::shared_ptr<foundation::DispatchQueue> sampleQueue,
                      std::function<bool()> remoteControlWanted = nullptr);
  ~PortalCaptureStream() override;
  PortalCaptureStream(const PortalCaptureStream&) = delete;
  PortalCaptureStream& operator=(const PortalCaptureStream&) = delete;

  // Starting waits for the user's choice in the portal's dialog (on a thread of the stream).
  void startCapture(CaptureCompletion completion) override;
  void stopCapture(CaptureCompletion completion) override;
  // The portal chooses what is shared: a new filter asks it again (a new session).
  void updateContentFilter(const ContentFilter& filter, CaptureCompletion completion) override;
  bool sharesWithoutRemoteControl() const override { return withoutRemoteControl_; }

  struct Session;  // the portal session and its PipeWire stream

 private:
  void run(ContentFilter filter, CaptureCompletion started);
  // Starts the portal session and its stream; on success the session is this stream's.
  std::optional<foundation::Error> start(const ContentFilter& filter);
  void joinStarter();
  void closeSession();
  void deliver(CapturedSample sample);
  void endWithError(const foundation::Error& error);

  const StreamConfiguration config_;
  const std::function<bool()> remoteControlWanted_;
  SampleDelivery delivery_;
  std::mutex mutex_;
  ContentFilter filter_;
  bool started_ = false;
  bool stopping_ = false;
  std::atomic<bool> withoutRemoteControl_{false};
  std::thread starter_;
  bool starterEnding_ = false;  // its watch is to end
  std::unique_ptr<Session> session_;
};

}  // namespace capture
