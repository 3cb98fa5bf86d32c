// The real program, started while another process holds the single-copy lock and never answers
// (the lock held here, with nothing listening for the request): it must say so on the terminal
// with that process's id, take nothing over and touch nothing, and end with a failure status.
// Without a display (Qt's offscreen platform) it shows no window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/ProgramRun.h"
#include "shell/RunningCopyChannel.h"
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

TEST(SecondCopy, SaysTheRunningCopyDoesNotAnswerAndEndsWithAFailure) {
  KORVIA_REQUIRE_PRIVATE_NETWORK();
  const fs::path home = apptest::freshProgramHome("second-copy", "offscreen");

  // This process stands in for a copy that holds the lock and never answers.
  korvia::SingleInstanceLock first(korvia::SingleInstanceLock::defaultPath());
  ASSERT_TRUE(first.acquired());

  const fs::path errors = home / "stderr.txt";
  posix_spawn_file_actions_t files;
  ::posix_spawn_file_actions_init(&files);
  ::posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const char* argv[] = {KORVIA_EXECUTABLE, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, KORVIA_EXECUTABLE, &files, nullptr, const_cast<char* const*>(argv),
                          environ),
            0);
  ::posix_spawn_file_actions_destroy(&files);
  auto code = waitFor(pid, std::chrono::seconds(90));
  ASSERT_TRUE(code.has_value()) << "the second copy kept running";
  EXPECT_EQ(*code, 1);
  const std::string said = apptest::readAll(errors);
  const std::string process = "(process " + std::to_string(::getpid()) + ")";
  EXPECT_NE(said.find("Korvia is already running " + process + ". Waiting for it"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Korvia is already running " + process + " but does not answer"),
            std::string::npos)
      << said;
  // Nothing taken over: the lock is still this process's, its id still in the file, and no
  // socket was set up in the running copy's place.
  EXPECT_TRUE(first.acquired());
  EXPECT_EQ(korvia::SingleInstanceLock::holder(korvia::SingleInstanceLock::defaultPath()),
            std::optional<long>(::getpid()));
  EXPECT_FALSE(fs::exists(korvia::RunningCopyChannel::defaultPath()));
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
