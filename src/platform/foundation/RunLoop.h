#pragma once

#include <functional>

#include "platform/foundation/Clock.h"

namespace foundation {

// Drives the main queue on the calling thread for programs and tests without an event loop.
class RunLoop {
 public:
  // Runs until stop() is called (from any thread or from a task).
  static void run();
  static void stop();
  // Runs until the predicate holds or the real-time limit passes; returns the predicate.
  static bool runUntil(const std::function<bool()>& done, Duration limit);
  // Runs for a span of real time.
  static void runFor(Duration span);
};

}  // namespace foundation
