/*
 * Keeps one process-wide session pointer behind a mutex; readers get their own reference, so a
 * session they hold outlives its withdrawal.
 */
#include "platform/portal/CastSession.h"

#include <mutex>

namespace portal {

namespace {

std::mutex gCastSessionMutex;
std::shared_ptr<const CastSession> gCastSession;

}  // namespace

void publishCastSession(std::shared_ptr<const CastSession> session) {
  std::lock_guard lock(gCastSessionMutex);
  gCastSession = std::move(session);
}

void withdrawCastSession(const CastSession* session) {
  std::lock_guard lock(gCastSessionMutex);
  // Compared by address, so a late withdrawal leaves a newer session published.
  if (gCastSession.get() == session) gCastSession.reset();
}

std::shared_ptr<const CastSession> currentCastSession() {
  std::lock_guard lock(gCastSessionMutex);
  return gCastSession;
}

}  // namespace portal
