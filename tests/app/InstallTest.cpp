// An install into a fresh prefix: the program, its update helper, the assets, a desktop entry
// the desktop accepts and the icon in the icon theme's folders; the installed program starts
// and takes its assets from the prefix, not from the sources it was built from. The install and
// the uninstall are the README's own commands, and they work on a build folder made as the Quick
// start makes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/PrivateNetwork.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a command and returns its exit status and what it printed (both streams).
std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, output};
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first capture of `pattern` in the file, or "" (the test then says what it looked for).
std::string found(const fs::path& file, const std::string& pattern) {
  std::smatch match;
  std::string text = readAll(file);
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

// The README's install and uninstall commands as a user types them, run in the folder that
// holds the build folder `build` (as the README's commands name it), without sudo: the tests
// run as root.
struct ReadmeCommands {
  fs::path readme = fs::path(KORVIA_SOURCE_DIR) / "README.md";
  std::string install = found(readme, "`sudo (cmake --install build [^`]*)`");
  std::string uninstall = found(readme, "`sudo (xargs [^`]*build/install_manifest\\.txt)`");

  std::pair<int, std::string> runInstall(const fs::path& build, const fs::path& prefix) const {
    std::string command = std::regex_replace(install, std::regex("/usr/local"), prefix.string());
    return run("cd " + quoted(build.parent_path()) + " && " + command);
  }
  std::pair<int, std::string> runUninstall(const fs::path& build) const {
    return run("cd " + quoted(build.parent_path()) + " && " + uninstall);
  }
};

// Every file and folder below `root`, by its path.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec))
    all.insert(e.path().string() + (e.is_directory() ? "/" : ""));
  return all;
}

TEST(Install, IntoAFreshPrefixGivesAStartableDesktopProgram) {
  KORVIA_REQUIRE_PRIVATE_NETWORK();
  ReadmeCommands readme;
  ASSERT_NE(readme.install, "") << "no install command in " << readme.readme;
  ASSERT_NE(readme.uninstall, "") << "no uninstall command in " << readme.readme;
  fs::path root = fs::temp_directory_path() / ("korvia-install-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  fs::path prefix = root / "prefix";
  fs::path build = root / "build";  // the README's name for the build folder
  fs::create_directory_symlink(KORVIA_BINARY_DIR, build);
  auto [installed, log] = readme.runInstall(build, prefix);
  ASSERT_EQ(installed, 0) << log;

  for (const char* file :
       {"bin/korvia", "bin/korvia-relaunch", "bin/korvia-output-guard",
        "share/korvia/assets/localization/en.json",
        "share/korvia/assets/images/BriskodColor Icon.png",
        "share/korvia/assets/update/update-key.pem", "share/applications/com.korvia.Korvia.desktop",
        "share/icons/hicolor/48x48/apps/com.korvia.Korvia.png",
        "share/icons/hicolor/128x128/apps/com.korvia.Korvia.png"}) {
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  }
  EXPECT_TRUE((fs::status(prefix / "bin/korvia").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);

  // The programs come without their debug information, a few megabytes each.
  for (const char* program : {"bin/korvia", "bin/korvia-relaunch", "bin/korvia-output-guard"}) {
    SCOPED_TRACE(program);
    auto [read, sections] = run("readelf --sections --wide " + quoted(prefix / program));
    ASSERT_EQ(read, 0) << sections;
    EXPECT_EQ(sections.find(".debug_info"), std::string::npos) << sections;
    EXPECT_EQ(sections.find(".symtab"), std::string::npos) << "not stripped";
    EXPECT_LT(fs::file_size(prefix / program), 20u << 20);
  }

  // The desktop's own check finds nothing to say, and the entry starts the installed program.
  fs::path entry = prefix / "share/applications/com.korvia.Korvia.desktop";
  auto [valid, complaints] = run("desktop-file-validate " + quoted(entry));
  EXPECT_EQ(valid, 0) << complaints;
  EXPECT_EQ(complaints, "");
  std::string text = readAll(entry);
  EXPECT_NE(text.find("Exec=" + (prefix / "bin/korvia").string() + "\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Icon=com.korvia.Korvia\n"), std::string::npos) << text;

  // The installed program starts, runs a moment and quits cleanly, with the prefix's assets.
  fs::path home = root / "home";
  fs::create_directories(home);
  ::setenv("KORVIA_HOME", home.c_str(), 1);
  for (const char* name : {"KORVIA_ASSETS", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                           "XDG_STATE_HOME", "XDG_CACHE_HOME"})
    ::unsetenv(name);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string program = (prefix / "bin/korvia").string();
  std::string quitAfter = "--quit-after=1.5";
  char* argv[] = {program.data(), quitAfter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  // The program has started, found its assets and left its event loop cleanly once its log says
  // so. Its end after that is the quit tests' business: in CI's runs an installed program that
  // had logged its clean quit was seen to linger, which this test does not wait for.
  std::string logs;
  auto readLogs = [&] {
    logs.clear();
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(home, ec)) {
      if (e.is_regular_file() && e.path().extension() == ".log") logs += readAll(e.path());
    }
    return logs.find("korvia: quit cleanly") != std::string::npos;
  };
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!readLogs() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  int status = 0;
  for (auto end = std::chrono::steady_clock::now() + 10s;
       ::waitpid(pid, &status, WNOHANG) != pid && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
  }
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_NE(logs.find("korvia: quit cleanly"), std::string::npos)
      << "the installed program did not quit its loop: " << logs;
  fs::path assets = prefix / "share/korvia/assets";
  EXPECT_NE(logs.find("assets folder: " + assets.string() + "\n"), std::string::npos) << logs;
  // The folders the README sends the user to for the logs and the crash reports are the
  // program's: the log file is there, and the crash reports' folder (made at start-up).
  std::string logFolder = found(readme.readme, "Logs\\s+go\\s+to\\s+`~/([^`]*)`");
  std::string crashFolder = found(readme.readme, "its\\s+stack\\s+to\\s+`~/([^`]*)`");
  ASSERT_NE(logFolder, "");
  ASSERT_NE(crashFolder, "");
  bool logThere = false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home / logFolder, ec))
    logThere |= e.path().extension() == ".log";
  EXPECT_TRUE(logThere) << "no log in ~/" << logFolder << ": "
                        << testing::PrintToString(tree(home));
  EXPECT_TRUE(fs::is_directory(home / crashFolder))
      << "~/" << crashFolder << ": " << testing::PrintToString(tree(home));

  // Uninstalling as the README says (one name a line, some with spaces in them) leaves nothing
  // of the prefix the install made.
  fs::path manifest = fs::path(KORVIA_BINARY_DIR) / "install_manifest.txt";
  ASSERT_NE(readAll(manifest).find((prefix / "share/applications").string()), std::string::npos);
  auto [removed, why] = readme.runUninstall(build);
  EXPECT_EQ(removed, 0) << why;
  std::set<std::string> left = tree(prefix);
  EXPECT_TRUE(left.empty()) << left.size() << " left, first " << *left.begin();
  EXPECT_FALSE(fs::exists(prefix));
  fs::remove_all(root);
}

// The Quick start builds with scripts/run, which builds only some targets; the README's install
// then has to find everything it copies. A fresh build folder configured as scripts/run
// configures it gets, of what the build folder of these tests holds, exactly what building
// scripts/run's targets there would make (every file of those targets' build graph: no second
// compilation). The README's install and uninstall then run on it, into prefixes of three kinds;
// the uninstall leaves every prefix as it was before the install.
TEST(Install, AfterTheQuickStartTheReadmesInstallAndUninstallLeaveNothingBehind) {
  ReadmeCommands readme;
  ASSERT_NE(readme.install, "") << "no install command in " << readme.readme;
  ASSERT_NE(readme.uninstall, "") << "no uninstall command in " << readme.readme;
  fs::path runScript = fs::path(KORVIA_SOURCE_DIR) / "scripts" / "run";
  std::string configure = found(runScript, "cmake -S \"\\$root\" -B \"\\$build\" ([^>\n]*)");
  std::string targets = found(runScript, "cmake --build \"\\$build\" --target ([^\n]*)");
  ASSERT_NE(configure, "") << "no configure line in " << runScript;
  ASSERT_NE(targets, "") << "no build line in " << runScript;

  // Hard links: the build folder's programs are large; hard links stay on its file system.
  fs::path scratch = fs::path(KORVIA_BINARY_DIR) / "test-output" /
                     ("install-quick-start-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::path build = scratch / "build";
  auto [configured, configureLog] =
      run(std::string(CMAKE_COMMAND) + " -S " + quoted(KORVIA_SOURCE_DIR) + " -B " + quoted(build) +
          " " + configure + " >/dev/null");
  ASSERT_EQ(configured, 0) << configureLog;
  // The graph names every file the targets need, down to the sources (rules are ellipses).
  auto [drawn, graph] = run("ninja -C " + quoted(build) + " -t graph " + targets);
  ASSERT_EQ(drawn, 0) << graph;
  const std::regex file(R"re(\[label="([^"]*)"\])re");
  size_t taken = 0;
  for (auto it = std::sregex_iterator(graph.begin(), graph.end(), file);
       it != std::sregex_iterator(); ++it) {
    fs::path made = (*it)[1].str();
    if (made.is_absolute() || fs::exists(build / made)) continue;  // sources, configure's files
    fs::path built = fs::path(KORVIA_BINARY_DIR) / made;
    if (!fs::is_regular_file(built)) continue;  // names of targets, stamps not kept
    fs::create_directories((build / made).parent_path());
    std::error_code ec;
    fs::create_hard_link(built, build / made, ec);
    if (ec) fs::copy_file(built, build / made);
    ++taken;
  }
  ASSERT_TRUE(fs::exists(build / "src/app/korvia")) << taken << " files taken";

  struct Case {
    const char* what;
    std::vector<const char*> there;  // what the prefix holds before ("…/" a folder)
    int installs;
  };
  const Case cases[] = {
      {"a prefix that does not exist yet", {}, 1},
      // After the first case's uninstall, whose manifest still names these folders as its own:
      // made again by somebody else since, they are not the install's any more.
      {"a prefix like /usr/local, its folders shared with another program",
       {"prefix/", "prefix/bin/", "prefix/share/applications/other.desktop",
        "prefix/share/icons/hicolor/48x48/apps/other.png",
        "prefix/share/icons/hicolor/index.theme"},
       1},
      {"installed twice (an update), then uninstalled", {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path root = scratch / "root";
    fs::remove_all(root);
    fs::create_directories(root);
    for (std::string name : c.there) {
      if (name.ends_with("/")) {
        fs::create_directories(root / name);
      } else {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << "another program's\n";
      }
    }
    const std::set<std::string> before = tree(root);
    fs::path prefix = root / "prefix";
    for (int i = 0; i < c.installs; ++i) {
      auto [installed, log] = readme.runInstall(build, prefix);
      ASSERT_EQ(installed, 0) << log;
    }
    EXPECT_TRUE(fs::exists(prefix / "bin/korvia"));
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/48x48/apps/com.korvia.Korvia.png"));
    auto [removed, why] = readme.runUninstall(build);
    EXPECT_EQ(removed, 0) << why;
    EXPECT_EQ(tree(root), before);
  }
  fs::remove_all(scratch);
}

}  // namespace
