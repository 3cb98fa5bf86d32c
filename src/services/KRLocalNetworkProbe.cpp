/*
 * Finds out whether local network access is granted by advertising a service and browsing for the
 * same type at once. Access counts as granted from the start; a browser waiting with an error
 * turns that to denied, and a change in the browse results confirms it. Either outcome, or the
 * timeout, ends the check through one cleanup. Backend events and the timer carry the generation
 * they were started under, so those of an ended check are dropped.
 */
#include "services/KRLocalNetworkProbe.h"

#include <atomic>
#include <cstdio>
#include <random>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"

namespace korvia {

// Sixteen random bytes, two of them adjusted to mark a version 4 UUID, printed as upper-case hex.
std::string makeUuidString() {
  std::random_device device;
  // The standard does not allow character types for this distribution, so it draws int and the
  // loop narrows.
  std::uniform_int_distribution<int> byte(0, 255);
  unsigned char b[16];
  for (auto& v : b) v = static_cast<unsigned char>(byte(device));
  // Keeps the low four bits: 0xAB becomes 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits: 0xFF becomes 0xBF.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 1
  // 32 hex digits, 4 hyphens and the terminating null.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

// The check calls weak_from_this, which needs a shared_ptr to own the probe already.
std::shared_ptr<KRLocalNetworkProbe> KRLocalNetworkProbe::create(
    std::shared_ptr<KRLocalNetworkBackend> backend, bool permissionRequired) {
  return std::shared_ptr<KRLocalNetworkProbe>(
      new KRLocalNetworkProbe(std::move(backend), permissionRequired));
}

KRLocalNetworkProbe::KRLocalNetworkProbe(std::shared_ptr<KRLocalNetworkBackend> backend,
                                         bool permissionRequired)
    : backend_(std::move(backend)), permissionRequired_(permissionRequired) {}

void KRLocalNetworkProbe::triggerLocalNetworkPrivacyAlert() {
  if (permissionRequired_ && backend_) {
    startLocalNetworkCheck();
  } else {
    setLocalNetworkAccessGranted(true);
  }
}

void KRLocalNetworkProbe::startLocalNetworkCheck() {
  if (!permissionRequired_ || !backend_) return;
  // A restart first ends the running check: if that held generation 1, cleanup makes it 2 and the
  // new check takes 3, so the old timer no longer matches.
  cleanupLocalNetworkCheck();
  setLocalNetworkAccessGranted(true);
  uint64_t generation = ++generation_;
  std::weak_ptr<KRLocalNetworkProbe> weak = weak_from_this();
  // Every handler checks that the probe still lives and that the event is of this probe.
  auto guard = [weak, generation](auto fn) {
    // Holding the probe weakly keeps handlers stored by a backend from prolonging its life.
    return [weak, generation, fn](auto... args) {
      auto self = weak.lock();
      if (self && self->generation_ == generation) fn(*self, args...);
    };
  };
  KRLocalNetworkBackend::Handlers handlers;
  handlers.listenerState = guard(
      [](KRLocalNetworkProbe& p, KRLocalNetworkBackend::ListenerState s) { p.onListenerState(s); });
  handlers.browserState = guard([](KRLocalNetworkProbe& p, KRLocalNetworkBackend::BrowserState s,
                                   bool withError) { p.onBrowserState(s, withError); });
  handlers.browseResultsChanged = guard([](KRLocalNetworkProbe& p) { p.onBrowseResultsChanged(); });

  // Each flag is set before its start call, so a cleanup triggered from within that call still
  // cancels what was begun.
  listening_ = true;
  backend_->startListener(makeUuidString(), kServiceType, handlers);
  browsing_ = true;
  backend_->startBrowser(kServiceType, handlers);

  // The timer is not cancelled when a check ends early; its generation no longer matches and it
  // does nothing.
  foundation::DispatchQueue::main().asyncAfter(foundation::seconds(kTimeoutSeconds),
                                               [weak, generation] {
                                                 auto self = weak.lock();
                                                 if (self && self->generation_ == generation)
                                                   self->onTimeout();
                                               });
}

void KRLocalNetworkProbe::cleanupLocalNetworkCheck() {
  // Events a cancelled listener or browser still delivers belong to no probe.
  if (browsing_ || listening_) ++generation_;
  // Clearing the flag before cancelling keeps a nested cleanup from cancelling twice.
  if (browsing_) {
    browsing_ = false;
    backend_->cancelBrowser();
  }
  if (listening_) {
    listening_ = false;
    backend_->cancelListener();
  }
}

void KRLocalNetworkProbe::onListenerState(KRLocalNetworkBackend::ListenerState state) {
  if (state == KRLocalNetworkBackend::ListenerState::Ready) {
    KLOG_INFO("Local Network Listener: Ready, advertising service.");
  } else {
    KLOG_INFO("Local Network Listener: Failed.");
  }
}

void KRLocalNetworkProbe::onBrowserState(KRLocalNetworkBackend::BrowserState state,
                                         bool withError) {
  switch (state) {
    case KRLocalNetworkBackend::BrowserState::Ready:
      KLOG_INFO("Local Network Browser: Ready, waiting for service discovery...");
      break;
    case KRLocalNetworkBackend::BrowserState::Failed:
      // A failed browser may be transient; the time-out ends the probe.
      KLOG_INFO("Local Network Browser: Failed (transient), deferring to timeout.");
      break;
    case KRLocalNetworkBackend::BrowserState::Waiting:
      if (withError) {
        KLOG_INFO("Local Network Access: Denied (waiting with error).");
        // The cleanup that follows outdates this check's handlers, so a late browse result cannot
        // turn the denial back into a grant.
        setLocalNetworkAccessGranted(false);
        cleanupLocalNetworkCheck();
      } else {
        KLOG_INFO("Local Network Browser: Waiting for user decision...");
      }
      break;
  }
}

void KRLocalNetworkProbe::onBrowseResultsChanged() {
  KLOG_INFO("Local Network Access: Granted (service discovered).");
  setLocalNetworkAccessGranted(true);
  cleanupLocalNetworkCheck();
}

// Leaves the access value as it stands: with no denial seen, it is still the true set at the
// start.
void KRLocalNetworkProbe::onTimeout() {
  if (!isProbing()) return;
  KLOG_INFO("Local Network Check: Timeout, cleaning up. isLocalNetworkAuthorized=%d",
            localNetworkAccessGranted() ? 1 : 0);
  cleanupLocalNetworkCheck();
}

}  // namespace korvia
