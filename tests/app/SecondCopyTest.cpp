// The real program, started while another copy holds the single-copy lock, must end at once
// without touching anything, and leave nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/ProgramRun.h"
#include "shell/SingleInstanceLock.h"
#include "support/PrivateNetwork.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Waits for the child in real time, bounded, so a copy that keeps running fails the test.
std::optional<int> waitFor(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

TEST(SecondCopy, EndsAtOnceWhileTheFirstRuns) {
  KORVIA_REQUIRE_PRIVATE_NETWORK();
  const fs::path home = apptest::freshProgramHome("second-copy", "offscreen");

  // This process stands in for the first copy.
  korvia::SingleInstanceLock first(korvia::SingleInstanceLock::defaultPath());
  ASSERT_TRUE(first.acquired());

  const char* argv[] = {KORVIA_EXECUTABLE, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, KORVIA_EXECUTABLE, nullptr, nullptr, const_cast<char* const*>(argv),
                          environ),
            0);
  auto code = waitFor(pid, std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "the second copy kept running";
  EXPECT_EQ(*code, 0);
  // It ended before launching finished: no settings written, no database opened.
  EXPECT_FALSE(fs::exists(home / ".config" / "Korvia" / "defaults.json"));
  EXPECT_FALSE(fs::exists(home / ".local" / "share" / "Korvia" / "briskod_new.realm"));
  // Nor a crash report: it did not crash.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("crash_report_")) << entry.path();
  }
  fs::remove_all(home);
}

}  // namespace
