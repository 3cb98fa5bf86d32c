#pragma once

// The real program as the application tests start it: a home of its own, and its start.

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace apptest {

// An empty folder, named after the test and this process, made the program's home
// (KORVIA_HOME), with no XDG folder of the caller's left to lead the program elsewhere; Qt's
// platform is `platform`. Answers the folder.
inline std::filesystem::path freshProgramHome(const std::string& name, const char* platform) {
  namespace fs = std::filesystem;
  fs::path home = fs::temp_directory_path() / ("korvia-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("KORVIA_HOME", home.c_str(), 1);
  for (const char* variable :
       {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
    ::unsetenv(variable);
  ::setenv("QT_QPA_PLATFORM", platform, 1);
  return home;
}

// Waits until `done` holds; `limit` only keeps a fault from holding the run. False past it.
template <typename Done>
bool pollUntil(Done done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The exit status of the child `pid` (128 + the signal when one ended it), or nothing while it
// still runs at the limit.
inline std::optional<int> exitWithin(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  if (!pollUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
    return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts `args` (the program, a path or found on PATH, then its arguments) with this process's
// environment; its pid, or -1.
inline pid_t spawnProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The whole of a file (empty when it cannot be read).
inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every log file under the folder, one after the other.
inline std::string logsUnder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::string text;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".log") text += readAll(it->path());
  }
  return text;
}

}  // namespace apptest
