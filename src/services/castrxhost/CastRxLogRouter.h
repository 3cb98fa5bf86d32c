#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "services/castrxhost/LogRateLimiter.h"

namespace shell {

// Takes the stream receiver library's log lines into the application's log (and so into the
// rolling log file), each at its level and marked "castrx:", cut to a few hundred bytes of plain
// text, with floods cut down by a LogRateLimiter. Must outlive the service it is given to.
class CastRxLogRouter {
 public:
  CastRxLogRouter() = default;
  // Writes the summaries of lines still held back.
  ~CastRxLogRouter();
  CastRxLogRouter(const CastRxLogRouter&) = delete;
  CastRxLogRouter& operator=(const CastRxLogRouter&) = delete;

  // The library's callback (logger_callback_t); `cls` is the router.
  static void deliver(void* cls, int level, const char* message);
  // One line at `now` seconds of a steady clock.
  void route(int level, const std::string& message, double now);

  uint64_t linesSeen() const;

 private:
  mutable std::mutex mutex_;
  LogRateLimiter limiter_;
  uint64_t seen_ = 0;
};

}  // namespace shell
