#pragma once

#include <cstdint>

#include "cast/VideoStream.h"
#include "link/Device.h"

namespace cast {

// The connected screen's side of a cast: status codes of the first receiver's session, on the
// main thread. 0 control connection up, 2 video connection up, −1 connection failed or
// closed, −6 control connect time-out, −8 OPTIONS beat time-out.
class CastManagerOperator {
 public:
  virtual ~CastManagerOperator() = default;
  virtual void monitorCallBack(const krlink::DevicePtr& device, int64_t mirrorStatusCode) {}
  // How the cast's capture gets under way (the one capture every receiver of the cast sees):
  // the desktop asking the user, the capture running, its first picture out, or why it could
  // not start.
  virtual void captureProgress(CaptureProgress progress, const std::string& why) {}
};

// The picker of further receivers, as the cast manager sees it: reloads its selection from
// the multi-receiver list after a receiver dropped out.
class CastMoreWindowOperator {
 public:
  virtual ~CastMoreWindowOperator() = default;
  virtual void updatList() {}

  // The picker the connection screens installed (none until they do).
  static CastMoreWindowOperator* sharedCastMoreWindow();
  static void setSharedCastMoreWindow(CastMoreWindowOperator* picker);
};

}  // namespace cast
