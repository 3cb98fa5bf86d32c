#include <gtest/gtest.h>

#include <cstdlib>

#include "support/TempFolder.h"

namespace {

// Everything the code under test puts under the home folder lands in a private temporary one.
class TestHome : public ::testing::Environment {
 public:
  void SetUp() override { setenv("KORVIA_HOME", home_.path.c_str(), 1); }

 private:
  testsupport::TempFolder home_{"home"};
};

const auto* const kHome = ::testing::AddGlobalTestEnvironment(new TestHome);

}  // namespace
