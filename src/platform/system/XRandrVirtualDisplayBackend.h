#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/foundation/DispatchQueue.h"
#include "platform/system/VirtualDisplayBackend.h"

struct _XDisplay;

namespace capture {
class X11Connection;
}

namespace sys {

// Virtual displays as XRandR monitors without outputs, placed right of the other monitors.
// The display id is the monitor's name atom. Reports are sent by this back end when it
// changes a monitor (the X server has no event for monitor changes of its own).
class XRandrVirtualDisplayBackend final
    : public VirtualDisplayBackend,
      public std::enable_shared_from_this<XRandrVirtualDisplayBackend> {
 public:
  explicit XRandrVirtualDisplayBackend(std::unique_ptr<capture::X11Connection> connection);
  ~XRandrVirtualDisplayBackend() override;

  std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) override;
  uint64_t addReconfigurationCallback(ReconfigurationCallback callback) override;
  void removeReconfigurationCallback(uint64_t token) override;
  DisplayIdentity identity(uint32_t displayId) override;
  std::optional<std::pair<double, double>> currentModeSize(uint32_t displayId) override;

  // Sets a virtual display's size, as a mode change.
  bool setMode(uint32_t displayId, int width, int height);

 private:
  class Monitor;
  struct Placed {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0, mmWidth = 0, mmHeight = 0;
    DisplayIdentity identity;
  };
  bool serverThereLocked() const;
  bool setMonitorLocked(const Placed& p);
  void deleteMonitor(uint32_t id);
  void report(uint32_t displayId, uint32_t flags);

  std::mutex mutex_;  // the connection and the maps
  std::unique_ptr<capture::X11Connection> connection_;
  _XDisplay* dpy_;
  std::map<uint32_t, Placed> placed_;
  std::map<uint64_t, ReconfigurationCallback> callbacks_;
  uint64_t nextToken_ = 1;
  std::shared_ptr<foundation::DispatchQueue> queue_;
};

}  // namespace sys
