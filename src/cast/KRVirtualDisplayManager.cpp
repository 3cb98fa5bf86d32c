/*
 * Creates one virtual display through a backend, follows its reconfiguration reports and delivers
 * the outcome on the main queue. A creation registers for reports, makes the display and, when
 * modes are applied, waits for an added report or a timeout. Creation state changes on the serial
 * syncQueue_, so its steps never overlap. Failure and removal both go through internalCleanup(),
 * which makes the object ready for another attempt.
 */
#include "cast/KRVirtualDisplayManager.h"

#include <sys/time.h>

#include "cast/EncoderAttributes.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/portal/DisplaySession.h"

namespace cast {
namespace {

sys::VirtualDisplayDescriptor descriptor() {
  sys::VirtualDisplayDescriptor d;
  d.name = "Korvia Virtual Display";
  d.maxPixelsWide = 2560;
  d.maxPixelsHigh = 1600;
  // 597 by 373 mm for 2560 by 1600 pixels is about 109 pixels per inch both ways.
  d.widthMillimetres = 597;
  d.heightMillimetres = 373;
  // reconfigurationCallback() recognises the display by this product and vendor pair, so the
  // numbers there must change together with these.
  d.productId = 0x1234;
  d.vendorId = 0x3456;
  d.serialNumber = 1;
  return d;
}

sys::VirtualDisplaySettings settings() {
  return {2, {{1920, 1080, 60}, {2560, 1600, 30}, {2560, 1600, 60}, {1440, 900, 60}}};
}

}  // namespace

KRVirtualDisplayManager& KRVirtualDisplayManager::sharedManager() {
  static std::shared_ptr<KRVirtualDisplayManager> shared = [] {
    // On Wayland an XRandR monitor would exist only in XWayland, where nothing can be put.
    if (portal::systemBackendChoice().capture != portal::DisplayBackend::X11) {
      KLOG_WARN("[KRVirtualDisplayManager] not an X11 session: no virtual displays");
      // Without a backend the manager still works as an object, but each creation fails with code
      // -1.
      return create(nullptr);
    }
    auto backend = sys::createXRandrVirtualDisplayBackend();
    if (!backend) {
      KLOG_WARN("[KRVirtualDisplayManager] no X server: virtual displays cannot be created");
    }
    return create(backend);
  }();
  return *shared;
}

std::shared_ptr<KRVirtualDisplayManager> KRVirtualDisplayManager::create(
    std::shared_ptr<sys::VirtualDisplayBackend> backend) {
  // The methods use shared_from_this(), so the object must be owned by a shared_ptr.
  return std::make_shared<KRVirtualDisplayManager>(std::move(backend));
}

KRVirtualDisplayManager::KRVirtualDisplayManager(std::shared_ptr<sys::VirtualDisplayBackend> b)
    : backend_(std::move(b)),
      syncQueue_(foundation::DispatchQueue::serial("com.KorviaPub.virtualDisplaySyncQueue")) {}

// Blocks the methods queue on syncQueue_ hold a strong reference, so none of them is pending here.
// A completion still waiting is dropped without being called.
KRVirtualDisplayManager::~KRVirtualDisplayManager() {
  // Not on the queue any more: nothing else can reach this object now.
  creationHandler_ = nullptr;
  if (backend_) {
    if (reconfigurationToken_) backend_->removeReconfigurationCallback(reconfigurationToken_);
    if (modeChangeToken_) backend_->removeReconfigurationCallback(modeChangeToken_);
  }
  if (timeoutTimer_) timeoutTimer_->invalidate();
}

void KRVirtualDisplayManager::complete(bool ok, std::optional<foundation::Error> error) {
  if (!creationHandler_) return;
  // Called once: a later added report for the same display finds no handler.
  auto handler = std::move(creationHandler_);
  creationHandler_ = nullptr;
  // Posting to the main queue lets the completion call this object again without running inside an
  // unfinished step on syncQueue_.
  foundation::DispatchQueue::main().async(
      [handler = std::move(handler), ok, error = std::move(error)] { handler(ok, error); });
}

void KRVirtualDisplayManager::createVirtualDisplayAsync(bool applyModes, double timeout,
                                                        Completion completion) {
  auto self = shared_from_this();
  syncQueue_->async([self, applyModes, timeout, completion = std::move(completion)]() mutable {
    // A display that was already added is reused as it is; applyModes and timeout have no effect.
    if (self->isCreateSucceed_) {
      foundation::DispatchQueue::main().async([completion] { completion(true, std::nullopt); });
      return;
    }
    // This ends an earlier creation still waiting, with code -4. It must come before the new
    // handler is stored, or the new request would be the one that fails.
    self->internalCleanup();
    self->creationHandler_ = std::move(completion);
    if (!self->backend_) {
      self->failWithError(-1, "Init virtual display error!");
      return;
    }
    std::weak_ptr<KRVirtualDisplayManager> weak = self;
    // Registered before create() so that an early added report is not missed. The report is queued
    // behind this block, so it is handled once virtualDisplay_ is set. The weak pointer keeps the
    // backend's callback from owning the manager.
    self->reconfigurationToken_ =
        self->backend_->addReconfigurationCallback([weak](uint32_t d, uint32_t f) {
          if (auto m = weak.lock()) {
            m->syncQueue_->async([m, d, f] { m->reconfigurationCallback(d, f); });
          }
        });
    self->virtualDisplay_ = self->backend_->create(descriptor());
    if (!self->virtualDisplay_) {
      self->failWithError(-1, "Init virtual display error!");
      return;
    }
    if (applyModes) {
      if (self->virtualDisplay_->applySettings(settings())) {
        self->startTimeoutTimer(timeout);
      } else {
        self->failWithError(-3, "applySettings failed");
      }
    } else {
      // Without modes, success is reported as soon as the display object exists, and no timer
      // runs. isCreateSucceed_ stays false until an added report arrives.
      self->complete(true, std::nullopt);
    }
  });
}

void KRVirtualDisplayManager::reconfigurationCallback(uint32_t d, uint32_t f) {
  // An added report that comes after the display was removed again (the removal queued while
  // its report was on its way) adopts nothing: nothing is being made.
  if ((f & sys::kDisplayAddFlag) && !virtualDisplay_) return;
  const uint32_t v = virtualDisplay_ ? virtualDisplay_->displayId() : 0;
  const auto id = backend_->identity(d);
  KLOG_INFO(
      "[KRVirtualDisplayManager] reconfiguration callback: displayID=%u expectedID=%u "
      "vendor=0x%x model=0x%x flags=0x%x",
      d, v, id.vendor, id.model, f);
  if (f & sys::kDisplayAddFlag) {
    // Either the id or the vendor and model pair is enough. The v != 0 test keeps an unknown id
    // from matching a report for display 0.
    if ((v != 0 && d == v) || (id.vendor == 0x3456 && id.model == 0x1234)) {
      currentDisplayID_ = d;
      succeed();
    }
  } else if ((f & sys::kDisplayRemoveFlag) && d == currentDisplayID_.load()) {
    // The display went away by itself; resetting lets a later creation start afresh.
    internalCleanup();
  }
}

// Runs directly in the backend's callback, not on syncQueue_, so it only compares the display id
// and queues the rest. A report flagged as the beginning of a configuration is skipped, because
// the new mode is not in place yet.
void KRVirtualDisplayManager::modeChangeCallback(uint32_t d, uint32_t f) {
  if ((f & (sys::kDisplaySetModeFlag | sys::kDisplayDesktopShapeChangedFlag)) &&
      !(f & sys::kDisplayBeginConfigurationFlag) && d == currentDisplayID_.load()) {
    // The new size is read on the manager's queue before the main queue hears of the change.
    auto self = shared_from_this();
    syncQueue_->async([self] {
      self->readSize();
      foundation::DispatchQueue::main().async([] {
        foundation::NotificationCenter::defaultCenter().post(
            kVirtualDisplayResolutionChangedNotification);
      });
    });
  }
}

void KRVirtualDisplayManager::readSize() {
  const uint32_t id = currentDisplayID_.load();
  std::pair<double, double> size{0, 0};
  // No display, or a failed query, gives 0 by 0. The backend is asked before the lock is taken, so
  // readers of the size do not wait for it.
  if (id != 0 && backend_) size = backend_->currentModeSize(id).value_or(size);
  std::lock_guard lock(sizeMutex_);
  size_ = size;
}

// Expects currentDisplayID_ to be set, since readSize() uses it, and reads the size before the
// completion is posted. A repeated added report is harmless: complete() finds no handler and the
// token prevents a second registration.
void KRVirtualDisplayManager::succeed() {
  isCreateSucceed_ = true;
  readSize();
  complete(true, std::nullopt);
  if (!modeChangeToken_) {
    std::weak_ptr<KRVirtualDisplayManager> weak = shared_from_this();
    modeChangeToken_ = backend_->addReconfigurationCallback([weak](uint32_t d, uint32_t f) {
      if (auto m = weak.lock()) m->modeChangeCallback(d, f);
    });
  }
  if (timeoutTimer_) timeoutTimer_->invalidate();
  timeoutTimer_.reset();
}

void KRVirtualDisplayManager::startTimeoutTimer(double seconds) {
  if (timeoutTimer_) timeoutTimer_->invalidate();
  std::weak_ptr<KRVirtualDisplayManager> weak = shared_from_this();
  // The timer fires on syncQueue_, so its check of isCreateSucceed_ cannot run in the middle of
  // succeed().
  timeoutTimer_ =
      foundation::Timer::schedule(*syncQueue_, foundation::seconds(seconds), false, [weak] {
        auto m = weak.lock();
        if (m && !m->isCreateSucceed_) m->failWithError(-2, "operator timeout");
      });
}

void KRVirtualDisplayManager::failWithError(int code, const char* description) {
  foundation::Error error{kErrorDomain, code, description};
  KLOG_ERROR("[KRVirtualDisplayManager] create virtual display error: %s (%d)", description, code);
  // Must precede the cleanup, which would otherwise report code -4 instead of this error.
  complete(false, error);
  internalCleanup();
}

// Runs on syncQueue_. After a finished creation the handler is already gone, so the -4 error
// reaches nobody.
void KRVirtualDisplayManager::internalCleanup() {
  // A creation still waiting for its added report ends here: its display goes.
  complete(false, foundation::Error{kErrorDomain, -4, "removed before it was added"});
  if (backend_) {
    if (reconfigurationToken_) backend_->removeReconfigurationCallback(reconfigurationToken_);
    if (modeChangeToken_) backend_->removeReconfigurationCallback(modeChangeToken_);
  }
  // A token of 0 means that no callback is registered.
  reconfigurationToken_ = modeChangeToken_ = 0;
  // Dropped after the callbacks are removed, so this object is no longer registered when its own
  // display goes.
  virtualDisplay_.reset();
  if (timeoutTimer_) timeoutTimer_->invalidate();
  timeoutTimer_.reset();
  currentDisplayID_ = 0;
  isCreateSucceed_ = false;
  std::lock_guard lock(sizeMutex_);
  size_ = {0, 0};
}

void KRVirtualDisplayManager::cleanupVirtualDisplay() {
  auto self = shared_from_this();
  // Returns before the cleanup has run; a creation requested afterwards queues behind it.
  syncQueue_->async([self] { self->internalCleanup(); });
}

// Can be called from any thread; gives 0 by 0 until an added report has been handled.
std::pair<double, double> KRVirtualDisplayManager::currentVirtualDisplaySize() const {
  std::lock_guard lock(sizeMutex_);
  return size_;
}

int64_t current_time_ms() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // 32-bit signed arithmetic on purpose: the peer computes the same wrapped value.
  const auto s = static_cast<uint32_t>(tv.tv_sec);
  const auto us = static_cast<uint32_t>(tv.tv_usec);
  // The result can be negative and repeats after 2^32 ms, about 49.7 days: 1700000000 s gives
  // -807049216.
  return static_cast<int32_t>(s * 1000u + us / 1000u);
}

}  // namespace cast
