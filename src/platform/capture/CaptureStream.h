#pragma once

#include <functional>
#include <optional>

#include "platform/capture/CaptureTypes.h"
#include "platform/foundation/Error.h"

namespace capture {

class CaptureStream;

class CaptureStreamDelegate {
 public:
  virtual ~CaptureStreamDelegate() = default;
  // On the sample queue given at creation.
  virtual void captureStreamDidOutput(CaptureStream& stream, const CapturedSample& sample) = 0;
  // The stream ended by itself (source gone, server lost); on a thread of the stream.
  virtual void captureStreamDidStop(CaptureStream& stream, const foundation::Error& error) {}
};

// Error codes of the capture streams (domain kCaptureErrorDomain).
inline constexpr const char* kCaptureErrorDomain = "com.korvia.capture";
enum CaptureErrorCode {
  kCaptureNoServer = -3800,
  kCaptureUserDeclined = -3801,  // the user cancelled the desktop's own sharing dialog
  kCaptureFailedToStart = -3802,
  kCaptureServiceLost = -3805,  // the desktop's capture service (the portal) went away
  kCaptureSourceLost = -3815,   // the display or window being captured went away
};

using CaptureCompletion = std::function<void(std::optional<foundation::Error>)>;

// A running capture of one content filter. Completions run on a thread of the stream.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual void startCapture(CaptureCompletion completion) = 0;
  // After the completion (or once this returns, when called without one) no sample is
  // delivered any more. Safe to call twice.
  virtual void stopCapture(CaptureCompletion completion) = 0;
  virtual void updateContentFilter(const ContentFilter& filter, CaptureCompletion completion) = 0;
  // After a successful start: the user wanted the receiver to control this computer, but the
  // desktop did not allow it for this share (it refused, or its dialog's switch was left off).
  virtual bool sharesWithoutRemoteControl() const { return false; }
};

}  // namespace capture
