#pragma once

// Include before Xlib's headers: the test framework's names clash with Xlib's macros.
#include <gtest/gtest.h>

#include "support/XvfbFixture.h"

namespace testsupport {

// Base of a fixture whose tests share one private Xvfb screen of Width x Height, started before
// the suite's first test and stopped after its last. The fixture's SetUp begins with
// KORVIA_REQUIRE_XVFB(*server_).
template <int Width, int Height>
class XvfbSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new XvfbServer(Width, Height); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static inline XvfbServer* server_ = nullptr;
};

}  // namespace testsupport
