/*
 * Starts real programs and checks what the caller gets back from runProgram and spawnChild. A
 * table drives runProgram through success, failure and timeout, timing each run as well as
 * comparing its answer. The spawnChild test takes the longer path by hand: spawn, read both pipes,
 * close them, then wait for the exit status.
 */
#include "platform/foundation/ChildProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::chrono::milliseconds limit;
  // Empty when the run must give no answer, even if the program printed first, as the case that
  // echoes "partial" and exits with 3 does.
  std::optional<std::string> expected;
};

TEST(ChildProcess, RunProgramAnswersOutputOnlyForASuccessWithinTheLimit) {
  const RunCase cases[] = {
      {"output", {"sh", "-c", "printf 'a b\\n'; printf c"}, 5000ms, "a b\nc"},
      {"arguments are not a shell line",
       {"printf", "%s|", "x; echo y", "$HOME"},
       5000ms,
       "x; echo y|$HOME|"},
      {"failure exit", {"sh", "-c", "echo partial; exit 3"}, 5000ms, std::nullopt},
      {"killed by a signal", {"sh", "-c", "kill -9 $$"}, 5000ms, std::nullopt},
      {"cannot start", {"/nonexistent/korvia-no-such-program"}, 5000ms, std::nullopt},
      {"past the limit", {"sleep", "10"}, 100ms, std::nullopt},
      // A daemon left behind keeps the pipe open; the answer comes at the program's own exit.
      {"ends at exit, not at the pipe's end",
       {"sh", "-c", "sleep 30 & echo done"},
       20000ms,
       "done\n"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(foundation::runProgram(c.args, c.limit), c.expected) << c.name;
    // Every case ends well before a 20-s limit it was not meant to reach.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << c.name;
  }
}

TEST(ChildProcess, SpawnChildPipesStandardErrorWhenAsked) {
  auto child =
      foundation::spawnChild({"sh", "-c", "echo out; echo err >&2"}, foundation::ChildStderr::Pipe);
  ASSERT_TRUE(child.started());
  char buffer[64];
  // Reading err before out cannot deadlock here: the four bytes of "out\n" fit in the pipe's
  // buffer, so the shell goes on to write err without a reader.
  ssize_t n = ::read(child.err, buffer, sizeof buffer);
  // A failed read gives -1, which as a size_t would be a huge length, so it counts as no bytes.
  EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), "err\n");
  n = ::read(child.out, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), "out\n");
  ::close(child.out);
  ::close(child.err);
  EXPECT_EQ(foundation::waitChild(child.pid), 0);

  auto missing = foundation::spawnChild({"/nonexistent/korvia-no-such-program"});
  EXPECT_FALSE(missing.started());
  EXPECT_NE(missing.spawnError, 0);
}

}  // namespace
