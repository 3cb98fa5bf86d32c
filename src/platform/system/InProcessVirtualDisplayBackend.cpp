/*
 * Keeps display records in a map and tells registered callbacks about changes through a serial
 * queue. A created display is a handle that refers weakly to the back end: applying settings fills
 * in its record's size, and destroying it erases the record and reports the removal. The mutex
 * guards the records and callbacks, and is released before a report is queued or a callback runs.
 */
#include "platform/system/InProcessVirtualDisplayBackend.h"

namespace sys {

class InProcessVirtualDisplayBackend::Display final : public VirtualDisplay {
 public:
  Display(std::weak_ptr<InProcessVirtualDisplayBackend> owner, uint32_t id)
      : owner_(std::move(owner)), id_(id) {}
  ~Display() override {
    // A display may outlive the back end; the lock then yields null and there is nothing left to
    // remove.
    if (auto o = owner_.lock()) o->removeDisplay(id_);
  }
  uint32_t displayId() const override { return id_; }
  bool applySettings(const VirtualDisplaySettings& settings) override {
    auto o = owner_.lock();
    if (!o || o->refuseSettings) return false;
    {
      std::lock_guard lock(o->mutex_);
      auto it = o->displays_.find(id_);
      // An empty mode list still succeeds and leaves the size as it was; otherwise the first mode
      // counts.
      if (it != o->displays_.end() && !settings.modes.empty()) {
        it->second.width = settings.modes.front().width;
        it->second.height = settings.modes.front().height;
      }
    }
    if (o->reportAdded) o->report(id_, kDisplayAddFlag | kDisplayEnabledFlag);
    return true;
  }

 private:
  std::weak_ptr<InProcessVirtualDisplayBackend> owner_;
  uint32_t id_;
};

InProcessVirtualDisplayBackend::InProcessVirtualDisplayBackend()
    : queue_(foundation::DispatchQueue::serial("com.korvia.test.virtualDisplaySystem")) {}

std::unique_ptr<VirtualDisplay> InProcessVirtualDisplayBackend::create(
    const VirtualDisplayDescriptor& descriptor) {
  if (refuseCreate) return nullptr;
  std::lock_guard lock(mutex_);
  uint32_t id = nextId_++;
  // The size stays 0 by 0 until settings with a mode are applied, so currentModeSize gives nothing
  // for this display before that.
  displays_[id] = {{descriptor.vendorId, descriptor.productId}, 0, 0};
  return std::make_unique<Display>(weak_from_this(), id);
}

uint32_t InProcessVirtualDisplayBackend::addForeignDisplay(DisplayIdentity identity, int width,
                                                           int height) {
  std::lock_guard lock(mutex_);
  uint32_t id = nextId_++;
  displays_[id] = {identity, width, height};
  return id;
}

void InProcessVirtualDisplayBackend::removeDisplay(uint32_t id) {
  {
    std::lock_guard lock(mutex_);
    // An id already gone sends no second removal report.
    if (!displays_.erase(id)) return;
  }
  report(id, kDisplayRemoveFlag);
}

uint64_t InProcessVirtualDisplayBackend::addReconfigurationCallback(
    ReconfigurationCallback callback) {
  std::lock_guard lock(mutex_);
  callbacks_[nextToken_] = std::move(callback);
  return nextToken_++;
}

void InProcessVirtualDisplayBackend::removeReconfigurationCallback(uint64_t token) {
  std::lock_guard lock(mutex_);
  callbacks_.erase(token);
}

DisplayIdentity InProcessVirtualDisplayBackend::identity(uint32_t displayId) {
  std::lock_guard lock(mutex_);
  auto it = displays_.find(displayId);
  return it == displays_.end() ? DisplayIdentity{} : it->second.identity;
}

std::optional<std::pair<double, double>> InProcessVirtualDisplayBackend::currentModeSize(
    uint32_t displayId) {
  std::lock_guard lock(mutex_);
  auto it = displays_.find(displayId);
  if (it == displays_.end() || it->second.width <= 0) return std::nullopt;
  return std::pair<double, double>(it->second.width, it->second.height);
}

void InProcessVirtualDisplayBackend::report(uint32_t displayId, uint32_t flags) {
  // The queued task holds the back end alive until it has run. This needs a back end owned by a
  // shared_ptr, otherwise shared_from_this throws.
  auto self = shared_from_this();
  queue_->async([self, displayId, flags] {
    std::vector<ReconfigurationCallback> calls;
    {
      std::lock_guard lock(self->mutex_);
      // Callbacks are copied so that they run without the mutex and may call identity() or remove
      // themselves. One removed after this copy is still called for this report.
      for (auto& [token, cb] : self->callbacks_) calls.push_back(cb);
    }
    for (auto& cb : calls) cb(displayId, flags);
  });
}

void InProcessVirtualDisplayBackend::changeMode(uint32_t displayId, int width, int height) {
  {
    std::lock_guard lock(mutex_);
    auto it = displays_.find(displayId);
    if (it == displays_.end()) return;
    it->second.width = width;
    it->second.height = height;
  }
  report(displayId, kDisplayBeginConfigurationFlag);
  report(displayId, kDisplaySetModeFlag | kDisplayDesktopShapeChangedFlag);
}

size_t InProcessVirtualDisplayBackend::liveDisplays() const {
  std::lock_guard lock(mutex_);
  return displays_.size();
}

void InProcessVirtualDisplayBackend::flush() {
  // The queue is serial, so this empty task runs only after the reports queued before it.
  queue_->sync([] {});
}

}  // namespace sys
