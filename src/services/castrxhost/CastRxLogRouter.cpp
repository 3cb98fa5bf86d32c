/*
 * Passes each library line through cleaning, counting and rate limiting before it reaches the
 * application's log. The static callback adds the clock time and hands over to route, which works
 * under one mutex, so lines from several threads keep the order in which the limiter judged them.
 */
#include "services/castrxhost/CastRxLogRouter.h"

#include <chrono>

#include "castrx/logger.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PeerText.h"

namespace shell {

namespace {

foundation::LogLevel levelOf(int level) {
  // Smaller numbers are more severe: what lies between LOGGER_WARNING and LOGGER_INFO becomes
  // Info, and what lies above LOGGER_INFO becomes Debug.
  if (level <= LOGGER_ERR) return foundation::LogLevel::Error;
  if (level == LOGGER_WARNING) return foundation::LogLevel::Warning;
  if (level <= LOGGER_INFO) return foundation::LogLevel::Info;
  return foundation::LogLevel::Debug;
}

void write(foundation::LogLevel level, const std::string& text) {
  foundation::logMessage(level, __FILE__, "castrx", __LINE__, "castrx: %s", text.c_str());
}

}  // namespace

CastRxLogRouter::~CastRxLogRouter() {
  std::lock_guard lock(mutex_);
  for (const auto& summary : limiter_.flush()) write(foundation::LogLevel::Info, summary);
}

void CastRxLogRouter::deliver(void* cls, int level, const char* message) {
  if (!cls || !message) return;
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  static_cast<CastRxLogRouter*>(cls)->route(level, message, now);
}

void CastRxLogRouter::route(int level, const std::string& message, double now) {
  // The library's lines carry what peers sent (challenges, SDP fields, addresses): shown cut
  // and as plain text, and counted as what is shown.
  const std::string shown = foundation::logSafeText(message);
  std::lock_guard lock(mutex_);
  ++seen_;
  auto decision = limiter_.submit(shown, now);
  // A summary concerns earlier lines, so it is written before the current one, though at the
  // current line's level.
  if (decision.summary) write(levelOf(level), *decision.summary);
  if (decision.write) write(levelOf(level), shown);
}

uint64_t CastRxLogRouter::linesSeen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

}  // namespace shell
