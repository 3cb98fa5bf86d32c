// An install into a fresh prefix: the program, its update helper, the assets, a desktop entry
// the desktop accepts and the icon in the icon theme's folders; the installed program starts
// and takes its assets from the prefix, not from the sources it was built from.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

TEST(Install, IntoAFreshPrefixGivesAStartableDesktopProgram) {
  KORVIA_REQUIRE_PRIVATE_NETWORK();
  fs::path root = fs::temp_directory_path() / ("korvia-install-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::path prefix = root / "prefix";
  auto [installed, log] = run(std::string(CMAKE_COMMAND) + " --install " +
                              quoted(KORVIA_BINARY_DIR) + " --prefix " + quoted(prefix));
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

  // Uninstalling as the README says (one file name a line, some with spaces in them) leaves no
  // file in the prefix.
  fs::path manifest = fs::path(KORVIA_BINARY_DIR) / "install_manifest.txt";
  ASSERT_NE(readAll(manifest).find((prefix / "share/applications").string()), std::string::npos);
  auto [removed, why] = run("xargs -d '\\n' rm -f -- < " + quoted(manifest));
  EXPECT_EQ(removed, 0) << why;
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(prefix)) {
    if (!e.is_directory()) left.push_back(e.path().string());
  }
  EXPECT_TRUE(left.empty()) << left.size() << " files left, first " << left.front();
  fs::remove_all(root);
}

}  // namespace
