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

// Starts the program in `home`, quits it the clean way once its log is open, and gives what it
// logged.
std::string launchAndQuit(const fs::path& home) {
  const pid_t pid = apptest::spawnProgram({KORVIA_EXECUTABLE});
  if (pid <= 0) {
    ADD_FAILURE() << "the program did not start";
    return {};
  }
  // Launched: its log is open and it has taken over SIGTERM (the clean way out).
  const fs::path logs = home / ".local" / "state" / "Korvia" / "Logs";
  auto launched = [&] { return apptest::logsUnder(logs).find("*****") != std::string::npos; };
  const auto start = testsupport::waitForService(pid, launched);
  if (start != testsupport::ServiceStart::Ready) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "the program's log never opened: " << testsupport::describe(start);
    return {};
  }
  ::kill(pid, SIGTERM);
  // Its own quit line closes the log: everything the launch logged is in the file by then.
  const auto quit = testsupport::waitForService(
      pid, [&] { return apptest::logsUnder(logs).find("quit cleanly") != std::string::npos; });
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(quit, testsupport::ServiceStart::Ready) << testsupport::describe(quit);
  return apptest::logsUnder(logs);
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

  const std::string log = launchAndQuit(home);
  EXPECT_FALSE(fs::exists(endedRun));
  EXPECT_NE(log.find("settings: removed " + endedRun.string()), std::string::npos)
      << "the removal is not in the log:\n"
      << log.substr(0, 4000);
  EXPECT_TRUE(fs::exists(liveRun));
  EXPECT_EQ(log.find(liveRun.filename().string()), std::string::npos);
  fs::remove_all(home);
}

// A settings file that cannot be read is moved aside before the log opens: the log still says
// where it went, so the user's lost settings can be found.
TEST(LaunchLog, ADamagedSettingsFileIsLoggedWithWhereItWent) {
  KORVIA_REQUIRE_PRIVATE_NETWORK();
  const fs::path home = apptest::freshProgramHome("launch-log-damaged", "offscreen");
  const fs::path config = home / ".config" / "Korvia";
  fs::create_directories(config);
  std::ofstream(config / "defaults.json") << R"({"KorviaMacClientName": "Meet)";

  const std::string log = launchAndQuit(home);
  std::string aside;
  for (const auto& entry : fs::directory_iterator(config)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("defaults.json.corrupt-", 0) == 0) aside = entry.path().string();
  }
  ASSERT_FALSE(aside.empty()) << "the damaged file was not kept aside";
  EXPECT_NE(log.find("settings: settings file could not be read and was moved to " + aside),
            std::string::npos)
      << "the damaged file is not in the log:\n"
      << log.substr(0, 4000);
  fs::remove_all(home);
}

}  // namespace
