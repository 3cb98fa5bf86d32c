// What the real program's log says of its own launch: the settings are read before the log
// opens, so what reading them tidied up must still reach the log file once it is open.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/PrivateNetwork.h"
#include "support/ServiceStart.h"

extern char** environ;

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

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// A run killed while it saved its settings left its temporary file: the next launch removes it
// and its log names the file, while a file of a writer that still runs is neither removed nor
// named.
TEST(LaunchLog, TheSettingsLeftoverOfAnEndedRunIsLogged) {
  KORVIA_REQUIRE_PRIVATE_NETWORK();
  fs::path home = fs::temp_directory_path() / ("korvia-launch-log-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path config = home / ".config" / "Korvia";
  fs::create_directories(config);
  ::setenv("KORVIA_HOME", home.c_str(), 1);
  for (const char* name :
       {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
    ::unsetenv(name);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  std::ofstream(config / "defaults.json") << R"({"KorviaMacClientName": "Meeting Mac"})";
  // A process id that ended: a child that has been waited for.
  const pid_t ended = spawn({"/bin/true"});
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const fs::path endedRun = config / ("defaults.json.tmp-" + std::to_string(ended));
  const fs::path liveRun = config / ("defaults.json.tmp-" + std::to_string(::getpid()));
  for (const auto& file : {endedRun, liveRun})
    std::ofstream(file) << R"({"KorviaMacClientName": "half-writt)";

  const pid_t pid = spawn({KORVIA_EXECUTABLE});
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
