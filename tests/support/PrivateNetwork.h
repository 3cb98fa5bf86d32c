#pragma once

#include <gtest/gtest.h>

namespace testsupport {

// Whether this test process runs in a network namespace of its own with only loopback up. A
// test binary that references this is moved there before main() runs, so the programs it
// starts (the real application searches the local network soon after it starts) reach nothing
// outside. Needs root; without it this is false and such tests skip.
bool privateNetwork();

}  // namespace testsupport

#define KORVIA_REQUIRE_PRIVATE_NETWORK()                                      \
  do {                                                                        \
    if (!testsupport::privateNetwork()) {                                     \
      GTEST_SKIP() << "a network namespace of its own is needed (root): the " \
                      "application would search the machine's network";       \
    }                                                                         \
  } while (0)
