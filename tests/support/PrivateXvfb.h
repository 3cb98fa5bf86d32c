#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "support/XServerStart.h"

namespace testsupport {

// Starts a private Xvfb when the environment has no DISPLAY (scripts/test provides one; a
// test run by hand may not), and stops it again when it goes out of scope.
class PrivateXvfb {
 public:
  PrivateXvfb() = default;
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;
  ~PrivateXvfb() { stopXServer(server_); }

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
    // -noreset: without it the server starts over each time its last client leaves, and a
    // client connecting meanwhile (a window manager started just after a test's own check
    // closed its connection) is refused.
    std::vector<std::string> args = {"Xvfb",      "-screen", "0",       screen + "x24",
                                     "-nolisten", "tcp",     "-noreset"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = startXServer(args);
    if (server_.display.empty()) return fail("Xvfb did not start");
    if (exportDisplay) ::setenv("DISPLAY", server_.display.c_str(), 1);
    return true;
  }
  // The server started by startOwn.
  const std::string& display() const { return server_.display; }
  pid_t pid() const { return server_.pid; }
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& what) {
    error_ = what;
    return false;
  }
  StartedXServer server_;
  std::string error_;
};

}  // namespace testsupport
