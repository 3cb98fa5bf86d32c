#pragma once

// Waiting for a service a test started (an X server, a bus, a sound server, a fake) to be ready.
// How long a start takes is the machine's business: a loaded machine takes many times longer
// than an idle one, so the wait is for the service's own sign, not for a guessed time. It ends
// early only when the service's process has ended (a start that failed: nothing will come).
// The bound left is far beyond any loaded machine's start and is there only so that a start
// that hangs fails the test with a word rather than at CTest's time-out.

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

constexpr std::chrono::seconds kServiceStartBound{120};

enum class ServiceStart {
  Ready,
  Ended,  // the process ended before it was ready
  Hung,   // not ready within kServiceStartBound
};

// Whether the child `pid` (of this process) has ended, without collecting it: its owner still
// waits for it as before.
inline bool childHasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Polls `ready` until it holds or the child `pid` has ended (pid <= 0: no process to watch).
inline ServiceStart waitForService(pid_t pid, const std::function<bool()>& ready,
                                   std::chrono::milliseconds bound = kServiceStartBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (ready()) return ServiceStart::Ready;
    // Ready just before it ended counts as ready; otherwise its end is the answer.
    if (pid > 0 && childHasEnded(pid)) return ready() ? ServiceStart::Ready : ServiceStart::Ended;
    if (std::chrono::steady_clock::now() > deadline) return ServiceStart::Hung;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline const char* describe(ServiceStart result) {
  switch (result) {
    case ServiceStart::Ready: return "ready";
    case ServiceStart::Ended: return "ended before it was ready";
    case ServiceStart::Hung: return "still not ready at the bound (a start that hangs)";
  }
  return "";
}

}  // namespace testsupport
