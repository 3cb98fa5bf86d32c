#pragma once

#include <map>
#include <mutex>

#include "platform/foundation/DispatchQueue.h"
#include "platform/system/VirtualDisplayBackend.h"

namespace sys {

// A virtual display system that lives in the process, for tests: displays are records, the
// added report can be held back or sent by hand, and creation or settings can be refused.
class InProcessVirtualDisplayBackend final
    : public VirtualDisplayBackend,
      public std::enable_shared_from_this<InProcessVirtualDisplayBackend> {
 public:
  InProcessVirtualDisplayBackend();

  bool refuseCreate = false;
  bool refuseSettings = false;
  bool reportAdded = true;  // report "added" when settings are applied

  std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) override;
  uint64_t addReconfigurationCallback(ReconfigurationCallback callback) override;
  void removeReconfigurationCallback(uint64_t token) override;
  DisplayIdentity identity(uint32_t displayId) override;
  std::optional<std::pair<double, double>> currentModeSize(uint32_t displayId) override;

  // Sends a report to every callback, on the back end's queue (as a system thread would).
  void report(uint32_t displayId, uint32_t flags);
  // Adds a display that this back end did not create (another process's, say).
  uint32_t addForeignDisplay(DisplayIdentity identity, int width, int height);
  // Changes a display's mode and reports it the way a system does (begin, then set-mode).
  void changeMode(uint32_t displayId, int width, int height);
  size_t liveDisplays() const;
  // Waits until every report sent so far was delivered.
  void flush();

 private:
  class Display;
  struct Record {
    DisplayIdentity identity;
    int width = 0;
    int height = 0;
  };
  void removeDisplay(uint32_t id);

  mutable std::mutex mutex_;
  std::map<uint32_t, Record> displays_;
  std::map<uint64_t, ReconfigurationCallback> callbacks_;
  uint64_t nextToken_ = 1;
  uint32_t nextId_ = 100;
  std::shared_ptr<foundation::DispatchQueue> queue_;
};

}  // namespace sys
