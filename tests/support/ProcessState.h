#pragma once

// What the system says of another process's state, for tests that stop a service (SIGSTOP) and
// must meet it stopped: the signal takes effect only at the process's next turn on a CPU, which
// on a loaded machine comes after the test's next request.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace testsupport {

// The process's state letter (R, S, T for stopped...), the third field of /proc/<pid>/stat after
// the command's name in parentheses; nothing once it is gone.
inline std::optional<char> processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto name = line.rfind(')');
  if (name == std::string::npos || name + 2 >= line.size()) return std::nullopt;
  return line[name + 2];
}

inline bool processStopped(pid_t pid) { return processState(pid) == 'T'; }

// Stops the process and waits until it is stopped; `limit` only keeps a fault from holding the
// run. False when it never stopped.
inline bool stopProcess(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
  if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!processStopped(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
