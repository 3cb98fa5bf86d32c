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

// What a capture shows: the main display (type 0), the extended display (1) or one window (2,
// `windowId`), as the connection's cast flags name it.
struct CaptureSource {
  int64_t type = 0;
  uint32_t windowId = 0;
};

// How a switch of source ends, told once on the main queue: Started when the new source's
// capture runs and has taken the old one's place; WindowGone, NoDisplay, Declined or Failed
// (`why` says what went wrong) when it could not, the old capture going on as it was.
using SourceSwitchHandler = std::function<void(CaptureProgress outcome, const std::string& why)>;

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
  // Captures `source` instead of what is captured now. The running capture goes on until the
  // new one runs, and goes on as it was if the new one cannot start; a stream that cannot
  // switch says so (Failed).
  virtual void switchSource(const CaptureSource& source, SourceSwitchHandler done) {
    done(CaptureProgress::Failed, "this capture path cannot switch its source");
  }
};

}  // namespace cast
