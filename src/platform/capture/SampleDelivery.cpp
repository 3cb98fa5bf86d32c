/*
 * Logs a stream's own end and reports it to the delegate unless a stop came first.
 */
#include "platform/capture/SampleDelivery.h"

#include "platform/foundation/Log.h"

namespace capture {

void SampleDelivery::endWithError(CaptureStream& stream, const foundation::Error& error) {
  KLOG_WARN("capture stream ended: %s (%d)", error.message.c_str(), error.code);
  // Locked before the delegate is read: otherwise stop() could return between that read and the
  // call.
  std::lock_guard reporting(reporting_);
  CaptureStreamDelegate* d = delegate();
  if (d && !stopRequested_) d->captureStreamDidStop(stream, error);
}

}  // namespace capture
