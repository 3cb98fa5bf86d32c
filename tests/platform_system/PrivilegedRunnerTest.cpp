/*
 * Checks how a command handed to pkexec is run and how its end is reported. A fake pkexec set to a
 * chosen exit status is put in place first, then a runner launches the command, either blocking or
 * with a callback. The outcome is compared with the status, and in the blocking case so are the
 * output and the arguments the fake received.
 */
#include "platform/system/PrivilegedRunner.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/foundation/DispatchQueue.h"
#include "support/dbusfake/FakePkexec.h"

namespace {

using sys::PrivilegedOutcome;

// pkexec's exit statuses read as its manual gives them, and the command handed over as an
// argument vector: what a shell would expand arrives as it was written.
TEST(PrivilegedRunnerTest, ExitStatusesAndTheArgumentVector) {
  struct Row {
    int status;
    PrivilegedOutcome want;
  };
  const std::vector<std::string> command{"modprobe", "v4l2loopback", "card_label=It's $(id) *",
                                         "exclusive_caps=1"};
  for (Row row : {Row{0, PrivilegedOutcome::Succeeded}, Row{1, PrivilegedOutcome::Failed},
                  Row{126, PrivilegedOutcome::Cancelled}, Row{127, PrivilegedOutcome::Refused}}) {
    SCOPED_TRACE(row.status);
    testsupport::FakePkexec pkexec(row.status);
    sys::PrivilegedRunner runner;
    EXPECT_TRUE(runner.available());
    auto result = runner.runAndWait(command);
    EXPECT_EQ(result.outcome, row.want);
    EXPECT_EQ(result.exitStatus, row.status);
    EXPECT_EQ(result.output, row.status ? "fake pkexec says no\n" : "");
    EXPECT_EQ(pkexec.args(), command);
  }
}

TEST(PrivilegedRunnerTest, NoHelperIsUnavailable) {
  // A helper that cannot be found gets an outcome of its own, so callers can tell it from a
  // command that ran and failed.
  sys::PrivilegedRunner runner("korvia-no-such-helper");
  EXPECT_FALSE(runner.available());
  EXPECT_EQ(runner.runAndWait({"true"}).outcome, PrivilegedOutcome::Unavailable);
}

TEST(PrivilegedRunnerTest, TheResultArrivesOnTheMainQueue) {
  testsupport::FakePkexec pkexec(126);
  std::optional<sys::PrivilegedResult> result;
  bool onMain = false;
  sys::PrivilegedRunner().run({"modprobe", "v4l2loopback"}, [&](sys::PrivilegedResult r) {
    onMain = foundation::DispatchQueue::main().isMainThread();
    result = r;
  });
  auto& main = foundation::DispatchQueue::main();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The callback comes through the main queue, which nobody else runs here: without drain() the
  // result would stay empty until the ten seconds are over.
  while (!result && std::chrono::steady_clock::now() < deadline) {
    main.waitForWork(deadline);
    main.drain();
  }
  ASSERT_TRUE(result);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(result->outcome, PrivilegedOutcome::Cancelled);
}

}  // namespace
