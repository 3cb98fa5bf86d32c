/*
 * Starts a command through a helper program, collects what it writes and turns its exit status
 * into an outcome. run() hands a copy of the runner to a detached thread, which calls runAndWait()
 * and queues the result on the main queue. runAndWait() has a fixed order: spawn, drain both
 * pipes, close them, then collect the child.
 */
#include "platform/system/PrivilegedRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"

namespace sys {

namespace {

// A name with a slash is tested as a path, without a search. Otherwise the entries of PATH are
// tried in order: "/a::/b" and the name "x" give "/a/x", "./x" and "/b/x".
bool executableOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (true) {
    size_t end = dirs.find(':');
    std::string_view dir = dirs.substr(0, end);
    // An empty entry is the current folder.
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    if (end == std::string_view::npos) return false;
    dirs.remove_prefix(end + 1);
  }
}

// Reads both pipes to their end without letting either fill up.
void readBoth(int err, int out, std::string& errText, std::string& outText) {
  // Both descriptors are waited on together, since a child blocked on one full pipe would never
  // close the other.
  pollfd fds[2] = {{err, POLLIN, 0}, {out, POLLIN, 0}};
  std::string* texts[2] = {&errText, &outText};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        // poll() ignores a negative descriptor and clears its revents, so a finished pipe is not
        // read again. An interrupted read leaves the pipe open for the next round.
        fds[i].fd = -1;
        open--;
      }
    }
  }
}

}  // namespace

PrivilegedRunner::PrivilegedRunner(std::string helper) : helper_(std::move(helper)) {}

bool PrivilegedRunner::available() const { return executableOnPath(helper_); }

PrivilegedOutcome PrivilegedRunner::outcomeOfExitStatus(int status) {
  switch (status) {
    case 0: return PrivilegedOutcome::Succeeded;
    case 126: return PrivilegedOutcome::Cancelled;
    case 127: return PrivilegedOutcome::Refused;
    default: return PrivilegedOutcome::Failed;
  }
}

PrivilegedResult PrivilegedRunner::runAndWait(const std::vector<std::string>& command) const {
  PrivilegedResult result;
  std::vector<std::string> args{helper_};
  args.insert(args.end(), command.begin(), command.end());
  foundation::ChildProcess child = foundation::spawnChild(args, foundation::ChildStderr::Pipe);
  // The result keeps its defaults here: Unavailable and exit status -1.
  if (!child.started()) {
    result.output = helper_ + ": " + std::strerror(child.spawnError);
    KLOG_INFO("privileged run: cannot start %s: %s", helper_.c_str(),
              std::strerror(child.spawnError));
    return result;
  }
  std::string errText, outText;
  // Reading comes before waiting: a child with more output than a pipe holds would otherwise never
  // exit.
  readBoth(child.err, child.out, errText, outText);
  close(child.err);
  close(child.out);
  int status = foundation::waitChild(child.pid);
  // A death by signal becomes 128 plus its number, so signal 9 gives 137 and counts as Failed.
  // Signal numbers start at 1, so this cannot be mistaken for 126 or 127.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.outcome = outcomeOfExitStatus(result.exitStatus);
  result.output = errText + outText;
  KLOG_INFO("privileged run: %s %s exited %d", helper_.c_str(),
            command.empty() ? "" : command[0].c_str(), result.exitStatus);
  return result;
}

void PrivilegedRunner::run(std::vector<std::string> command,
                           std::function<void(PrivilegedResult)> done) const {
  // A thread of its own: the authentication dialog may stay open for minutes, which would
  // hold a worker of the shared pool.
  std::thread([runner = *this, command = std::move(command), done = std::move(done)] {
    foundation::useSignalStackOnThisThread();
    auto result = runner.runAndWait(command);
    foundation::DispatchQueue::main().async([done, result = std::move(result)] { done(result); });
  }).detach();
}

}  // namespace sys
