#pragma once

// A private X server for tests that draw on the screen or move the pointer: each fixture
// starts its own Xvfb, learns its display number through -displayfd, and kills it at the end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ServiceStart.h"

extern char** environ;

namespace testsupport {

class XvfbServer {
 public:
  // Starts "Xvfb -displayfd N -screen 0 WxHx24 -nolisten tcp" and any extra arguments (such as
  // "-extension Composite" to leave one out); started() is false when Xvfb is not installed or
  // ended without naming its display. It is waited for as long as it runs.
  XvfbServer(int width, int height, const std::vector<std::string>& extraArgs = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the pipe's write end as fd 3 (dup2 clears close-on-exec).
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb",     "-displayfd", "3",         "-screen",
                                     "0",        screen,       "-nolisten", "tcp",
                                     "-noreset", "+extension", "RANDR"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    std::string number;
    // Its display number, or the end of the pipe when it ends; the bound only catches a start
    // that hangs.
    auto deadline = std::chrono::steady_clock::now() + kServiceStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') {
        display_ = ":" + number;
        break;
      }
      number.push_back(c);
    }
    close(fds[0]);
  }
  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool started() const { return !display_.empty(); }
  bool installed() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace testsupport

// In a test fixture's SetUp: skips the test when Xvfb is not installed here, and fails it when
// Xvfb ran but never named its display (a set-up that broke is not a reason to pass).
#define KORVIA_REQUIRE_XVFB(server)                                     \
  do {                                                                  \
    if (!(server).installed()) GTEST_SKIP() << "Xvfb is not available"; \
    ASSERT_TRUE((server).started()) << "Xvfb ran but named no display"; \
  } while (0)
