/*
 * Starts programs through posix_spawnp and, for callers that want just the text, collects a
 * program's output under a time limit. spawnChild sets up the pipes and returns the parent's read
 * ends with the pid. runProgram polls the output pipe until end of file, the program's exit or the
 * deadline, then closes it and takes the exit status. The child may be reaped one time only, so a
 * flag records whether the loop already did it or waitChild still has to.
 */
#include "platform/foundation/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/foundation/Log.h"

extern char** environ;

namespace foundation {

ChildProcess spawnChild(const std::vector<std::string>& args, ChildStderr stderrTo) {
  ChildProcess child;
  if (args.empty()) {
    child.spawnError = EINVAL;
    return child;
  }
  int out[2];
  int err[2] = {-1, -1};
  // O_CLOEXEC keeps these descriptors out of other programs started meanwhile. The copies that
  // dup2 makes lack the flag, so the child keeps its standard streams.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    child.spawnError = errno;
    return child;
  }
  if (stderrTo == ChildStderr::Pipe && ::pipe2(err, O_CLOEXEC) != 0) {
    child.spawnError = errno;
    ::close(out[0]);
    ::close(out[1]);
    return child;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (stderrTo == ChildStderr::Pipe) {
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Returns the error number itself, which is why spawnError takes the result and not errno. The
  // argv pointers borrow from args, which outlives the call.
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // If the parent kept a write end open, reading the pipe would never reach end of file, even
  // after the child is gone.
  if (err[1] >= 0) ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    if (err[0] >= 0) ::close(err[0]);
    child.spawnError = spawned;
    return child;
  }
  child.pid = pid;
  child.out = out[0];
  child.err = err[0];
  return child;
}

int waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::optional<std::string> runProgram(const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) {
  ChildProcess child = spawnChild(args);
  if (!child.started()) return std::nullopt;
  std::string text;
  bool timedOut = false;
  bool reaped = false;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  auto drain = [&] {
    // Another process may still hold the write end, so a blocking read could hang once the
    // buffered bytes are taken. Non-blocking, the read fails instead and the loop ends.
    const int flags = ::fcntl(child.out, F_GETFL);
    ::fcntl(child.out, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t n; (n = ::read(child.out, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, size_t(n));
    }
  };
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{child.out, POLLIN, 0};
    // Each wait is capped at 50 ms so that an exit is noticed even while the pipe stays open and
    // silent. With 120 ms left, quiet turns wait about 50, 50 and 20 ms.
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
        reaped = true;
        drain();
        break;
      }
      continue;
    }
    const ssize_t n = ::read(child.out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  ::close(child.out);
  if (timedOut) {
    KLOG_WARN("%s %s took too long; stopped", args[0].c_str(),
              args.size() > 1 ? args[1].c_str() : "");
    ::kill(child.pid, SIGKILL);
  }
  if (!reaped) status = waitChild(child.pid);
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace foundation
