// What the real program's log says of its own launch: the settings are read before the log
// opens, so what reading them tidied up must still reach the log file once it is open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/ProgramRun.h"
#include "support/PrivateNetwork.h"
#include "support/ServiceStart.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every log file under the folder, one after the other.
std::string logsUnder(const fs::path& folder) {
  std::string text;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".log") text += readAll(it->path());
  }
  return text;
}

// A run killed while it saved its settings left its temporary file: the next launch removes it
// and its log names the file, while a file of a writer that still runs is neither removed nor
// named.
TEST(LaunchLog, TheSettingsLeftoverOfAnEndedRunIsLogged) {
  KORVIA_REQUIRE_PRIVATE_NETWORK();
  const fs::path home = apptest::freshProgramHome("launch-log", "offscreen");
  const fs::path config = home / ".config" / "Korvia";
  fs::create_directories(config);

  std::ofstream(config / "defaults.json") << R"({"KorviaMacClientName": "Meeting Mac"})";
  // A process id that ended: a child that has been waited for.
  const pid_t ended = apptest::spawnProgram({"/bin/true"});
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const fs::path endedRun = config / ("defaults.json.tmp-" + std::to_string(ended));
  const fs::path liveRun = config / ("defaults.json.tmp-" + std::to_string(::getpid()));
  for (const auto& file : {endedRun, liveRun})
    std::ofstream(file) << R"({"KorviaMacClientName": "half-writt)";

  const pid_t pid = apptest::spawnProgram({KORVIA_EXECUTABLE});
  ASSERT_GT(pid, 0);
  // Launched: its log is open and it has taken over SIGTERM (the clean way out).
  const fs::path logs = home / ".local" / "state" / "Korvia" / "Logs";
  auto launched = [&] { return logsUnder(logs).find("*****") != std::string::npos; };
  const auto start = testsupport::waitForService(pid, launched);
  if (start != testsupport::ServiceStart::Ready) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    FAIL() << "the program's log never opened: " << testsupport::describe(start);
  }
  ::kill(pid, SIGTERM);
  // Its own quit line closes the log: everything the launch logged is in the file by then.
  const auto quit = testsupport::waitForService(
      pid, [&] { return logsUnder(logs).find("quit cleanly") != std::string::npos; });
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_EQ(quit, testsupport::ServiceStart::Ready) << testsupport::describe(quit);

  const std::string log = logsUnder(logs);
  EXPECT_FALSE(fs::exists(endedRun));
  EXPECT_NE(log.find("settings: removed " + endedRun.string()), std::string::npos)
      << "the removal is not in the log:\n"
      << log.substr(0, 4000);
  EXPECT_TRUE(fs::exists(liveRun));
  EXPECT_EQ(log.find(liveRun.filename().string()), std::string::npos);
  fs::remove_all(home);
}

}  // namespace
