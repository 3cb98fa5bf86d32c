// The real program under Xvfb, ended by SIGTERM as a log-out or a service stop ends it: it must
// take its clean way out, exit 0 and leave no empty crash report.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/ProgramRun.h"
#include "support/PrivateNetwork.h"
#include "support/PrivateXvfb.h"
#include "support/ServiceStart.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether the process has a handler of its own for the signal (the "SigCgt" mask).
bool catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (sig - 1)) & 1ULL;
  }
  return false;
}

TEST(SignalQuit, SigtermQuitsCleanlyWithStatusZero) {
  KORVIA_REQUIRE_PRIVATE_NETWORK();
  // A server of its own, inside this test's network namespace: a display started outside it is
  // reached only through its socket file, which another X server's exit may take away.
  testsupport::PrivateXvfb xvfb;
  ASSERT_TRUE(xvfb.startOwn()) << xvfb.error();
  const fs::path home = apptest::freshProgramHome("sigterm", "xcb");

  const char* argv[] = {KORVIA_EXECUTABLE, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, KORVIA_EXECUTABLE, nullptr, nullptr, const_cast<char* const*>(argv),
                          environ),
            0);
  // Its start takes as long as a loaded machine makes it, while it runs.
  ASSERT_EQ(testsupport::waitForService(pid, [&] { return catches(pid, SIGTERM); }),
            testsupport::ServiceStart::Ready)
      << "the program never took over SIGTERM";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  bool ended = apptest::pollUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(ended) << "the program did not quit";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  bool quitLogged = false;
  std::vector<std::string> reports;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    if (name.rfind("crash_report_", 0) == 0) reports.push_back(name);
    if (entry.path().extension() == ".log" &&
        apptest::readAll(entry.path()).find("quit cleanly") != std::string::npos)
      quitLogged = true;
  }
  EXPECT_TRUE(quitLogged) << "no \"quit cleanly\" in the log";
  EXPECT_TRUE(reports.empty()) << reports.front();
  fs::remove_all(home);
}

}  // namespace
