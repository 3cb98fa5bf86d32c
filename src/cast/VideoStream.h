#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cast/PacketSink.h"
#include "platform/capture/CaptureStream.h"

namespace cast {

// How a stream's capture gets under way, as its owner is told on the main queue:
//   AskingUser    the capture waits for the user's choice in the desktop's own dialog
//   Started       the capture runs (no picture may have come yet)
//   FirstPicture  the first picture of the capture went out to the receivers
//   Declined      the user did not allow the capture
//   WindowGone    the window chosen to share was no longer there when its capture started
//   NoDisplay     the display server could not be reached
//   Failed        the capture could not start for another reason, or stopped (`why` says what
//                 went wrong)
// WithoutRemoteControl: after Started, the share runs but the receiver cannot control this
// computer, although the user allows it (the desktop did not).
enum class CaptureProgress {
  AskingUser,
  Started,
  WithoutRemoteControl,
  FirstPicture,
  Declined,
  WindowGone,
  NoDisplay,
  Failed
};
using CaptureProgressHandler =
    std::function<void(CaptureProgress progress, const std::string& why)>;

// What a capture start that ended with the error `code` (capture::CaptureErrorCode) reports,
// for a window's capture or a display's.
inline CaptureProgress captureStartFailure(int code, bool window) {
  switch (code) {
    case capture::kCaptureUserDeclined: return CaptureProgress::Declined;
    case capture::kCaptureNoServer: return CaptureProgress::NoDisplay;
    case capture::kCaptureSourceLost:
      return window ? CaptureProgress::WindowGone : CaptureProgress::Failed;
    default: return CaptureProgress::Failed;
  }
}

// A cast's video stream as its owner drives it, whichever capture path makes it: capture and
// encode one source, and hand every packet to the delegate (the stream's own fan-out while a
// cast feeds receivers). Main queue, unless it says otherwise.
class VideoStream : public PacketSource {
 public:
  // The capture path: 0 display stream, 1 screen input, 2 shareable content.
  virtual int64_t videoType() const = 0;
  virtual bool isStreaming() const = 0;
  virtual void startScreenCapture() = 0;
  virtual void requestKeyFrame() = 0;  // any thread
  virtual void setPauseResumeMark(bool paused) = 0;
  virtual void stopScreenCapture(bool destroy) = 0;
  // Where packets go; none drops them.
  virtual void setDelegate(PacketSink* delegate) = 0;
  // Who is told how each capture start goes; none: nobody.
  virtual void setCaptureProgressHandler(CaptureProgressHandler handler) {}
};

}  // namespace cast
