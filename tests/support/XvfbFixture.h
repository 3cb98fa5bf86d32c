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
  // "-extension Composite" to leave one out); installed() is false when Xvfb cannot be run
  // here, started() when it did not come up.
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
  bool installed() const { return server_.installed; }
  const std::string& display() const { return server_.display; }

 private:
  StartedXServer server_;
};

}  // namespace testsupport

// In a test fixture's SetUp: skips the test when Xvfb is not installed here, and fails it when
// Xvfb ran but never came up (a set-up that broke is not a reason to pass).
#define KORVIA_REQUIRE_XVFB(server)                                     \
  do {                                                                  \
    if (!(server).installed()) GTEST_SKIP() << "Xvfb is not available"; \
    ASSERT_TRUE((server).started()) << "Xvfb ran but did not come up";  \
  } while (0)
