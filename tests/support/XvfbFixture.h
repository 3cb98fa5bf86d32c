#pragma once

// A private X server for tests that draw on the screen or move the pointer: each fixture
// starts its own Xvfb on a display number of its own (support/XServerStart.h) and stops it at
// the end.

#include <string>
#include <vector>

#include "support/XServerStart.h"

namespace testsupport {

class XvfbServer {
 public:
  // Starts "Xvfb :n -screen 0 WxHx24 -nolisten tcp" and any extra arguments (such as
  // "-extension Composite" to leave one out); started() is false when Xvfb is not installed or
  // could not start.
  XvfbServer(int width, int height, const std::vector<std::string>& extraArgs = {}) {
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb", "-screen",  "0",          screen, "-nolisten",
                                     "tcp",  "-noreset", "+extension", "RANDR"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    server_ = startXServer(args);
  }
  ~XvfbServer() { stopXServer(server_); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool started() const { return !server_.display.empty(); }
  const std::string& display() const { return server_.display; }

 private:
  StartedXServer server_;
};

}  // namespace testsupport

// In a test fixture's SetUp: skips the test when Xvfb cannot run here.
#define KORVIA_REQUIRE_XVFB(server)                                   \
  do {                                                                \
    if (!(server).started()) GTEST_SKIP() << "Xvfb is not available"; \
  } while (0)
