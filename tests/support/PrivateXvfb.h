#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

// Starts a private Xvfb when the environment has no DISPLAY (scripts/test provides one; a
// test run by hand may not), and stops it again when it goes out of scope.
class PrivateXvfb {
 public:
  PrivateXvfb() = default;
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;
  ~PrivateXvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool ensureDisplay() {
    const char* current = std::getenv("DISPLAY");
    if (current && *current) return true;
    return startOwn();
  }

  // A server of its own whatever DISPLAY says, for tests that put a window manager or a tray
  // on it; DISPLAY names it afterwards. `screen` is the screen's size, "WxH".
  // `extra` goes on the server's command line (e.g. "-extension", "DAMAGE" leaves one out);
  // with `exportDisplay` false DISPLAY stays as it was and display() names the server.
  bool startOwn(const std::string& screen = "1920x1080", std::vector<std::string> extra = {},
                bool exportDisplay = true) {
    std::string geometry = screen + "x24";
    int fds[2];
    if (::pipe(fds) != 0) return fail("pipe");
    pid_ = ::fork();
    if (pid_ < 0) return fail("fork");
    if (pid_ == 0) {
      ::close(fds[0]);
      // Its chatter and its hold on our output streams stay out of the test's output.
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      std::string fd = std::to_string(fds[1]);
      // -noreset: without it the server starts over each time its last client leaves, and a
      // client connecting meanwhile (a window manager started just after a test's own check
      // closed its connection) is refused.
      std::vector<std::string> args = {"Xvfb",   "-displayfd", fd,    "-screen", "0",
                                       geometry, "-nolisten",  "tcp", "-noreset"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("Xvfb", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the display number it chose, then a newline.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return fail("Xvfb did not start");
    display_ = ":" + number;
    if (exportDisplay) ::setenv("DISPLAY", display_.c_str(), 1);
    return true;
  }
  // The server started by startOwn.
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& what) {
    error_ = what;
    return false;
  }
  pid_t pid_ = -1;
  std::string error_;
  std::string display_;
};

}  // namespace testsupport
