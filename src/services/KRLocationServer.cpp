/*
 * Polls a provider's authorisation status on a serial queue, maps it to -1, 0 or 1 and posts a
 * notification when the mapped value differs from the last one announced. The process-wide server
 * takes its provider once, at the first getInstance, so setDefaultProvider has no effect on it
 * afterwards. Status readers touch only atomics and never wait for a round.
 */
#include "services/KRLocationServer.h"

#include <cstdio>
#include <mutex>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"

namespace korvia {

namespace {
std::mutex gMutex;
std::shared_ptr<LocationAuthorizationProvider>& defaultProvider() {
  static std::shared_ptr<LocationAuthorizationProvider> provider;
  return provider;
}
std::atomic<KRLocationServer*> gInstance{nullptr};
}  // namespace

void KRLocationServer::setDefaultProvider(std::shared_ptr<LocationAuthorizationProvider> p) {
  std::lock_guard lock(gMutex);
  defaultProvider() = std::move(p);
}

KRLocationServer& KRLocationServer::getInstance() {
  static KRLocationServer* instance = [] {
    std::shared_ptr<LocationAuthorizationProvider> provider;
    {
      std::lock_guard lock(gMutex);
      provider = defaultProvider();
    }
    if (!provider) provider = std::make_shared<AuthorizedLocationProvider>();
    // Lives for the whole process, as its poll does.
    auto* server = new KRLocationServer(provider);
    server->start();
    // Published after start, whose first round is synchronous, so a reader that finds the pointer
    // sees the result of at least one round.
    gInstance.store(server);
    return server;
  }();
  return *instance;
}

int KRLocationServer::getLocationServerStatus() {
  KRLocationServer* server = gInstance.load();
  return server ? server->status() : -1;
}

KRLocationServer::KRLocationServer(std::shared_ptr<LocationAuthorizationProvider> provider)
    : provider_(std::move(provider)),
      queue_(foundation::DispatchQueue::serial("com.korvia.location")) {}

KRLocationServer::~KRLocationServer() { stop(); }

std::optional<int> KRLocationServer::mapStatus(int systemStatus) {
  switch (systemStatus) {
    case 0: return -1;
    case 1:
    case 2: return 0;
    case 3: return 1;
    default: return std::nullopt;
  }
}

void KRLocationServer::start() {
  if (timer_) return;
  // The first round before this returns, so the status is known from the start.
  queue_->sync([this] { poll(); });
  timer_ = foundation::Timer::schedule(*queue_, foundation::seconds(kPollSeconds), true,
                                       [this] { poll(); });
}

void KRLocationServer::stop() {
  if (timer_) {
    timer_->invalidate();
    timer_.reset();
  }
  // Waits for a round in progress, so nothing runs on a server that is going.
  queue_->sync([] {});
}

void KRLocationServer::poll() {
  int system = provider_->authorizationStatus();
  // A status outside 0 to 3 keeps the previous value, so it causes no announcement of its own.
  if (auto mapped = mapStatus(system)) {
    status_.store(*mapped);
  } else {
    std::fprintf(stderr, "--default--%d\n", system);
  }
  provider_->requestLocation();
  // Both values begin at -1: a first round that reads 3 announces -1 to 1, while one that reads 0
  // stays at -1 and announces nothing.
  int now = status_.load();
  int before = announced_.load();
  if (now != before) {
    foundation::DispatchQueue::main().async(
        [] { foundation::NotificationCenter::defaultCenter().post("locationAuthorizeChanged"); });
    std::fprintf(stderr, "Location Server Status %d -- > %d\n", before, now);
    announced_.store(now);
  }
}

}  // namespace korvia
