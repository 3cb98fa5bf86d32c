#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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
  bool startOwn(const std::string& screen = "1920x1080") {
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
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(),
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the display number it chose, then a newline.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return fail("Xvfb did not start");
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& what) {
    error_ = what;
    return false;
  }
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace testsupport
