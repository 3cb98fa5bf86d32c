#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Scheduler.h"
#include "platform/system/VirtualDisplayBackend.h"

namespace cast {

// The process's virtual extended display. Creation and removal are asynchronous: every request
// to the system (the X server) runs on the manager's own serial queue, in the order asked, so a
// server that does not answer holds that queue and never the caller's thread. The display counts
// as created only when the system reports it added, within a time-out. Completions and the
// resolution-change notification go to the main queue.
class KRVirtualDisplayManager : public std::enable_shared_from_this<KRVirtualDisplayManager> {
 public:
  using Completion = std::function<void(bool success, std::optional<foundation::Error> error)>;

  static constexpr const char* kErrorDomain = "KRVirtualDisplayError";

  // The process's manager over the XRandR back end (created on first use).
  static KRVirtualDisplayManager& sharedManager();
  // A manager over any back end (tests use the in-process one).
  static std::shared_ptr<KRVirtualDisplayManager> create(
      std::shared_ptr<sys::VirtualDisplayBackend> backend);
  ~KRVirtualDisplayManager();

  // Returns at once; the completion runs on the main queue. With applyModes false the display
  // is made without modes and the completion reports success without waiting.
  void createVirtualDisplayAsync(bool applyModes, double timeoutSeconds, Completion completion);
  // Removes the display: queued behind the steps asked before it, returns at once. A creation
  // still waiting for its added report ends failed.
  void cleanupVirtualDisplay();
  uint32_t getVirtualExtendDisplayId() const { return currentDisplayID_.load(); }
  // Waits until every step queued so far on the manager's queue has run (tests; never the main
  // thread of the application, which it would hold while the system does not answer).
  void waitUntilIdle() {
    syncQueue_->sync([] {});
  }
  // Size of the current mode of the display, or (0, 0): as last read on the manager's queue
  // (when the display was added and at each change of its mode), so asking costs no request.
  std::pair<double, double> currentVirtualDisplaySize() const;

  explicit KRVirtualDisplayManager(std::shared_ptr<sys::VirtualDisplayBackend> backend);

 private:
  void internalCleanup();
  void startTimeoutTimer(double seconds);
  void succeed();
  void failWithError(int code, const char* description);
  void reconfigurationCallback(uint32_t display, uint32_t flags);
  void modeChangeCallback(uint32_t display, uint32_t flags);
  void complete(bool ok, std::optional<foundation::Error> error);
  void readSize();

  std::shared_ptr<sys::VirtualDisplayBackend> backend_;
  std::shared_ptr<foundation::DispatchQueue> syncQueue_;
  std::atomic<uint32_t> currentDisplayID_{0};
  bool isCreateSucceed_ = false;
  std::unique_ptr<sys::VirtualDisplay> virtualDisplay_;
  Completion creationHandler_;
  std::shared_ptr<foundation::Timer> timeoutTimer_;
  uint64_t reconfigurationToken_ = 0;
  uint64_t modeChangeToken_ = 0;
  mutable std::mutex sizeMutex_;
  std::pair<double, double> size_{0, 0};
};

// Wall-clock milliseconds computed in 32-bit signed arithmetic (it wraps), then widened; the
// room-device control protocol expects exactly this value.
int64_t current_time_ms();

}  // namespace cast
