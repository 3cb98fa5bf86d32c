/*
 * Builds two network namespaces joined by a veth pair, so a test can run code on either side of a
 * private link. The constructor works by running the `ip` tool one step at a time through `run`,
 * which turns the first failure into `skipReason_`; `ok_` becomes true only after both ends report
 * up. `runIn` then executes a function inside one side, and `teardown`, also called by the
 * destructor, deletes the namespaces this object created.
 */
#include "support/NetNamespacePair.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/ServiceStart.h"

extern char** environ;

namespace testsupport {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Returns stdout and stderr merged in one string. Empty `argv`, a failed pipe or a failed spawn
// leaves `exitCode` at its default, with the system's error text in `output` for the latter two.
CommandResult runCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.output = std::strerror(errno);
    return result;
  }
  Fd readEnd{pipeFds[0]};
  Fd writeEnd{pipeFds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on stdout and stderr lose close-on-exec, so they survive into the command while
  // both original pipe ends close there.
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // `posix_spawnp` returns its error number directly, hence `rc` and not `errno` below.
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.output = argv[0] + ": " + std::strerror(rc);
    return result;
  }
  ::close(writeEnd.fd);
  // Without the close above, `read` would never see end of file, as this process would still hold
  // a write end. The -1 keeps `~Fd` from closing the same number twice.
  writeEnd.fd = -1;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(readEnd.fd, buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  // Waiting comes after the pipe is drained: a command blocked on a full pipe would never exit.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A command killed by a signal gets 128 plus its number, so signal 9 gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

NetNamespacePair::NetNamespacePair() {
  if (::geteuid() != 0) {
    skipReason_ = "creating network namespaces needs root";
    return;
  }
  static std::atomic<int> counter{0};
  int n = counter++;
  int pid = static_cast<int>(::getpid());
  std::string stem = "korvia-" + std::to_string(pid) + "-" + std::to_string(n);
  // Interface names are limited to 15 characters.
  std::string dev = "kv" + std::to_string(pid % 10000000) + "x" + std::to_string(n % 100);
  // The third octet runs from 1 to 250: pair 0 gets 10.77.1, pair 249 gets 10.77.250, and pair 250
  // gets 10.77.1 again.
  subnet_ = "10.77." + std::to_string(n % 250 + 1);
  a_ = {stem + "-a", dev + "a", subnet_ + ".1"};
  b_ = {stem + "-b", dev + "b", subnet_ + ".2"};

  // Leftovers of an earlier process with the same pid would make "add" fail.
  runCommand({"ip", "netns", "del", a_.netns});
  runCommand({"ip", "netns", "del", b_.netns});

  if (!run({"ip", "netns", "add", a_.netns})) return;
  // Set right after each successful add, so a later early return still leaves `teardown` knowing
  // what to delete.
  createdA_ = true;
  if (!run({"ip", "netns", "add", b_.netns})) return;
  createdB_ = true;
  // The pair is created directly inside the namespaces: it never exists in the host's.
  if (!run({"ip", "link", "add", a_.device, "netns", a_.netns, "type", "veth", "peer", "name",
            b_.device, "netns", b_.netns})) {
    return;
  }
  for (const Side* side : {&a_, &b_}) {
    if (!run({"ip", "-n", side->netns, "addr", "add", side->address + "/24", "broadcast",
              broadcast(), "dev", side->device}) ||
        !run({"ip", "-n", side->netns, "link", "set", side->device, "up"}) ||
        !run({"ip", "-n", side->netns, "link", "set", "lo", "up"})) {
      return;
    }
  }
  // The kernel finishes bringing a veth end up a moment later (carrier, then its queue): a
  // datagram sent before that is dropped without an error, so a test's one broadcast could
  // vanish. Wait until both ends report that they are up.
  for (const Side* side : {&a_, &b_}) {
    if (!waitUntilUp(*side)) return;
  }
  ok_ = true;
}

bool NetNamespacePair::waitUntilUp(const Side& side) {
  // However long a loaded machine takes (each look starts `ip`); the bound only catches an end
  // that never comes up.
  auto deadline = std::chrono::steady_clock::now() + kServiceStartBound;
  for (;;) {
    auto result = runCommand({"ip", "-n", side.netns, "-o", "link", "show", "dev", side.device});
    const std::string& out = result.output;
    if (result.exitCode == 0 && out.find("LOWER_UP") != std::string::npos &&
        out.find("state UP") != std::string::npos && out.find("qdisc noop") == std::string::npos) {
      return true;
    }
    // Checked after a look, so the state is read at least once.
    if (std::chrono::steady_clock::now() > deadline) {
      skipReason_ = side.device + " did not come up: " + out;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

NetNamespacePair::~NetNamespacePair() { teardown(); }

bool NetNamespacePair::run(const std::vector<std::string>& argv) {
  auto result = runCommand(argv);
  if (result.exitCode == 0) return true;
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  skipReason_ = "'" + line + "' failed (" + std::to_string(result.exitCode) + "): " + result.output;
  while (!skipReason_.empty() && skipReason_.back() == '\n') skipReason_.pop_back();
  return false;
}

void NetNamespacePair::teardown() {
  if (createdA_) runCommand({"ip", "netns", "del", a_.netns});
  if (createdB_) runCommand({"ip", "netns", "del", b_.netns});
  createdA_ = createdB_ = false;
  ok_ = false;
}

// `setns` moves only the calling thread, so a short-lived worker enters the namespace and the
// caller stays in its own. False means `fn` never ran. An exception leaving `fn` would end the
// process.
bool NetNamespacePair::runIn(const Side& side, const std::function<void()>& fn) const {
  bool entered = false;
  std::thread worker([&] {
    Fd ns{::open(("/run/netns/" + side.netns).c_str(), O_RDONLY | O_CLOEXEC)};
    if (ns.fd < 0 || ::setns(ns.fd, CLONE_NEWNET) != 0) return;
    entered = true;
    fn();
  });
  // Joining here keeps the captured references valid and makes `entered` safe to read.
  worker.join();
  return entered;
}

}  // namespace testsupport
