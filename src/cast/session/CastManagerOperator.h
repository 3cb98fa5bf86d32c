#pragma once

#include <cstdint>

#include "link/Device.h"

namespace cast {

// The connected screen's side of a cast: status codes of the first receiver's session, on the
// main thread. 0 control connection up, 2 video connection up, −1 connection failed or
// closed, −6 control connect time-out, −8 OPTIONS beat time-out.
class CastManagerOperator {
 public:
  virtual ~CastManagerOperator() = default;
  virtual void monitorCallBack(const krlink::DevicePtr& device, int64_t mirrorStatusCode) {}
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
