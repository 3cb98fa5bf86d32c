/*
 * Runs one receiver's control session over protocol A or, when that cannot connect, protocol B,
 * and sends each request to the client that currentControlType_ names (1 or 2, -1 after a stop).
 * Clients report on their worker threads to byomStatusCallback, which moves any switch of protocol
 * to the main queue and passes the status on to the delegate. mutex_ guards the clients and their
 * contexts; a client is moved out under it and destroyed after it is released, because that waits
 * for the worker. generation_ marks sessions, so a switch queued before a stop is dropped.
 */
#include "roomdev/ByomController.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"

namespace roomdev {

ByomController& ByomController::getInstance() {
  static ByomController* instance = new ByomController();  // lives as long as the process
  return *instance;
}

ByomController::ByomController() : ByomController(Config{}) {}

ByomController::ByomController(Config config)
    : config_(config), alive_(std::make_shared<ByomController*>(this)) {}

ByomController::~ByomController() {
  // Cleared first, so that reports raised while the clients go down do not reach the delegate.
  // Passing false below skips the stop requests.
  setDelegate(nullptr);
  unInitNewCon(false);
  unInitOldCon(false);
}

void ByomController::byomStatusCallback(ByomStatus status, void* user) {
  // Runs on the reporting client's worker, so it must not destroy that client here: the worker
  // would have to wait for itself. It does not take mutex_ either.
  auto* context = static_cast<CallbackContext*>(user);
  ByomController* self = context->controller;
  const uint64_t generation = context->generation;
  std::weak_ptr<ByomController*> alive = self->alive_;
  if (status.controlType == 1 && status.connected <= 0) {
    // Protocol A cannot be reached: fall back to protocol B, unless the session has ended.
    std::string ip = context->ip;
    // The block carries copies, since the context may be gone when it runs. If a stop has raised
    // generation_ from 3 to 4 meanwhile, a switch queued with 3 returns without effect.
    foundation::DispatchQueue::main().async([alive, generation, ip] {
      auto held = alive.lock();
      if (!held || (*held)->generation_ != generation) return;
      (*held)->init2(ip);
    });
  } else if (status.controlType == 2 && self->hasNewCon_) {
    foundation::DispatchQueue::main().async([alive, generation] {
      auto held = alive.lock();
      if (!held || (*held)->generation_ != generation) return;
      (*held)->releaseNewCon();
    });
  }
  if (ByomControllerOperator* delegate = self->delegate_.load()) {
    // The delegate learns only the permission and the camera state; protocol and connection are
    // sent as 0. It is called on the worker thread, so it must do its own switch to another queue.
    ByomStatus copy;
    copy.controlType = 0;
    copy.connected = 0;
    copy.allowed = status.allowed;
    copy.cameraAvailable = status.cameraAvailable;
    delegate->byomStateChangedAction(copy);
  }
}

// The caller holds mutex_ and owns what it receives, so it can let the client go after unlocking.
void ByomController::takeNewCon(std::unique_ptr<ByomClient>& client,
                                std::unique_ptr<CallbackContext>& context) {
  client = std::move(byomThread_);
  context = std::move(byomThreadContext_);
  hasNewCon_ = false;
}

void ByomController::takeOldCon(std::unique_ptr<ByomMonitor>& monitor,
                                std::unique_ptr<CallbackContext>& context) {
  monitor = std::move(byomMonitor_);
  context = std::move(byomMonitorContext_);
  hasOldCon_ = false;
}

void ByomController::init(const std::string& ip) {
  std::unique_ptr<ByomClient> old;
  std::unique_ptr<CallbackContext> oldContext;
  {
    std::lock_guard lock(mutex_);
    ip_ = ip;
    if (byomThread_) {
      stopCameraLocked();
      takeNewCon(old, oldContext);
    }
  }
  old.reset();  // waits for its worker, outside the lock
  // The client goes before its context, which its worker reads through a raw pointer until it
  // ends.
  oldContext.reset();
  std::lock_guard lock(mutex_);
  currentControlType_ = 1;
  // Made before the client, which gets its address, and stamped with the current generation for
  // later comparison.
  byomThreadContext_ = std::make_unique<CallbackContext>(CallbackContext{this, generation_, ip});
  byomThread_ = std::make_unique<ByomClient>(ip, byomStatusCallback, byomThreadContext_.get(),
                                             config_.protocolA);
  hasNewCon_ = true;
  byomThread_->start();
}

void ByomController::init2(const std::string& ip) {
  std::unique_ptr<ByomMonitor> old;
  std::unique_ptr<CallbackContext> oldContext;
  {
    std::lock_guard lock(mutex_);
    ip_ = ip;
    if (byomMonitor_) {
      // Called on the monitor directly, not through the Locked helpers, which would go by
      // currentControlType_ and reach protocol A while that is still 1.
      byomMonitor_->setCameraRequest(false);
      byomMonitor_->setMicphoneRequest(false);
      takeOldCon(old, oldContext);
    }
  }
  old.reset();
  oldContext.reset();
  std::lock_guard lock(mutex_);
  currentControlType_ = 2;
  byomMonitorContext_ = std::make_unique<CallbackContext>(CallbackContext{this, generation_, ip});
  byomMonitor_ = std::make_unique<ByomMonitor>(ip, config_.protocolBPort, byomStatusCallback,
                                               byomMonitorContext_.get(), config_.protocolB);
  hasOldCon_ = true;
  byomMonitor_->start();
}

void ByomController::unInit() {
  long type = currentControlType_;
  if (type == 1) {
    unInitNewCon(true);
  } else if (type == 2) {
    unInitOldCon(true);
  } else {
    // With no protocol chosen both are cleared. Even with no client present this raises
    // generation_, which voids a switch still queued.
    unInitNewCon(true);
    unInitOldCon(true);
  }
}

void ByomController::unInitNewCon(bool flag) {
  std::unique_ptr<ByomClient> old;
  std::unique_ptr<CallbackContext> context;
  {
    std::lock_guard lock(mutex_);
    generation_++;  // switches asked for before this stop are void
    if (byomThread_) {
      if (flag) {
        stopCameraLocked();
        stopMicphoneLocked();
      }
      takeNewCon(old, context);
    }
    currentControlType_ = -1;
  }
  // Needed although old would go at the end of the scope anyway: locals are destroyed in reverse
  // order, so the context would vanish before the worker that reads it had ended.
  old.reset();
}

void ByomController::unInitOldCon(bool flag) {
  std::unique_ptr<ByomMonitor> old;
  std::unique_ptr<CallbackContext> context;
  {
    std::lock_guard lock(mutex_);
    generation_++;
    if (byomMonitor_) {
      if (flag) {
        stopCameraLocked();
        stopMicphoneLocked();
      }
      takeOldCon(old, context);
    }
    currentControlType_ = -1;
  }
  old.reset();
}

// Unlike unInitNewCon, this leaves generation_ and currentControlType_ alone, because the session
// goes on over protocol B.
void ByomController::releaseNewCon() {
  std::unique_ptr<ByomClient> old;
  std::unique_ptr<CallbackContext> context;
  {
    std::lock_guard lock(mutex_);
    if (!byomThread_) return;
    stopCameraLocked();
    stopMicphoneLocked();
    takeNewCon(old, context);
  }
  old.reset();
}

void ByomController::startCamera(int width, int height, int fps) {
  std::lock_guard lock(mutex_);
  long type = currentControlType_;
  // Protocol B takes only an on/off request, so size and rate are used by protocol A alone. With
  // type -1 the call does nothing.
  if (type == 2 && byomMonitor_) byomMonitor_->setCameraRequest(true);
  if (type == 1 && byomThread_) byomThread_->startCamera(width, height, fps);
}

void ByomController::startMicphone(int sampleRate, int channels) {
  std::lock_guard lock(mutex_);
  long type = currentControlType_;
  if (type == 2 && byomMonitor_) byomMonitor_->setMicphoneRequest(true);
  if (type == 1 && byomThread_) byomThread_->startMicphone(sampleRate, channels);
}

void ByomController::stopCamera() {
  std::lock_guard lock(mutex_);
  stopCameraLocked();
}

void ByomController::stopMicphone() {
  std::lock_guard lock(mutex_);
  stopMicphoneLocked();
}

// The caller already holds mutex_; the public stopCamera takes it and then comes here, so that
// init and the teardown methods can share this under their own lock.
void ByomController::stopCameraLocked() {
  long type = currentControlType_;
  if (type == 2 && byomMonitor_) byomMonitor_->setCameraRequest(false);
  if (type == 1 && byomThread_) byomThread_->stopCamera();
}

void ByomController::stopMicphoneLocked() {
  long type = currentControlType_;
  if (type == 2 && byomMonitor_) byomMonitor_->setMicphoneRequest(false);
  if (type == 1 && byomThread_) byomThread_->stopMicphone();
}

void ByomController::quitByom() {
  std::lock_guard lock(mutex_);
  // Quitting is a protocol A command; under protocol B the call has no effect.
  if (currentControlType_ == 1 && byomThread_) byomThread_->quit();
}

bool ByomController::getIsCameraRunning() {
  std::lock_guard lock(mutex_);
  long type = currentControlType_;
  if (type == 2 && byomMonitor_) return byomMonitor_->cameraRunning();
  // Turns true when the worker builds the start command, not when startCamera queues it, so a
  // caller may still read false just after asking.
  if (type == 1 && byomThread_) return byomThread_->cameraActive();
  return false;
}

bool ByomController::getIsMicPhoneRuning() {
  std::lock_guard lock(mutex_);
  long type = currentControlType_;
  if (type == 2 && byomMonitor_) return byomMonitor_->micphoneRunning();
  if (type == 1 && byomThread_) return byomThread_->micphoneActive();
  return false;
}

}  // namespace roomdev
