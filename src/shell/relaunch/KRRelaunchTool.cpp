/*
 * Replaces an installed application folder with an unpacked update and starts the result.
 * runHelper drives the steps in a fixed order: wait for the old process, find the new folder,
 * swap, delete the update folder, launch. Each failing step ends the run with its own exit status,
 * and the update folder is deleted only after a successful swap.
 */
#include "shell/relaunch/KRRelaunchTool.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

extern char** environ;

namespace korvia::relaunch {

namespace fs = std::filesystem;

std::optional<Arguments> parseArguments(const std::vector<std::string>& args) {
  if (args.size() != 6) return std::nullopt;
  Arguments a;
  a.application = args[0];
  a.relaunchPath = args[1];
  try {
    size_t used = 0;
    // stol stops at the first character that is not a digit, so used must equal the whole length:
    // "12ab" gives 12 with used 2 of 4 and is refused. Text with no number, or one out of range,
    // throws and is caught below.
    long pid = std::stol(args[2], &used);
    if (used != args[2].size() || pid <= 0) return std::nullopt;
    a.pid = pid_t(pid);
  } catch (...) {
    return std::nullopt;
  }
  a.updateFolder = args[3];
  if ((args[4] != "0" && args[4] != "1") || (args[5] != "0" && args[5] != "1")) {
    return std::nullopt;
  }
  a.relaunch = args[4] == "1";
  a.showUserInterface = args[5] == "1";
  if (a.application.empty() || a.updateFolder.empty()) return std::nullopt;
  return a;
}

bool waitForExit(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Signal 0 sends nothing and just tests that the process exists. EPERM means it exists but
  // belongs to someone else, so that counts as running too.
  while (::kill(pid, 0) == 0 || errno == EPERM) {
    // Checked after the test, so even a zero limit looks at the process once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::optional<fs::path> findNewApplication(const fs::path& updateFolder) {
  std::error_code ec;
  std::optional<fs::path> found;
  for (const auto& entry : fs::directory_iterator(updateFolder / "contents", ec)) {
    // is_directory follows links, so a link to a folder has to be excluded separately. Plain files
    // are passed over.
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    if (found) return std::nullopt;  // more than one: not ours to choose
    found = entry.path();
  }
  return found;
}

namespace {
// Rename, or copy and remove when the two lie on different file systems.
bool move(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::rename(from, to, ec);
  if (!ec) return true;
  if (ec != std::errc::cross_device_link) return false;
  ec.clear();
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    // Clears a half-made copy under a separate error code, so ec still tells the caller why the
    // copy failed.
    fs::remove_all(to, ignored);
    return false;
  }
  fs::remove_all(from, ec);
  return true;
}
}  // namespace

bool swapInstallation(const fs::path& installed, const fs::path& replacement, std::string* error) {
  std::error_code ec;
  fs::path aside = installed;
  // The process id makes the name distinct, and it stays beside the original: "/opt/app" with id
  // 4321 becomes "/opt/app.old-4321".
  aside += ".old-" + std::to_string(::getpid());
  bool hadOld = fs::exists(installed, ec);
  if (hadOld && !move(installed, aside, ec)) {
    if (error) *error = "cannot move the installed application aside: " + ec.message();
    return false;
  }
  if (!move(replacement, installed, ec)) {
    if (error) *error = "cannot move the new application in: " + ec.message();
    std::error_code restore;
    // Uses its own error code, since the message has already been taken from ec.
    if (hadOld) move(aside, installed, restore);
    return false;
  }
  if (hadOld) fs::remove_all(aside, ec);
  return true;
}

std::optional<fs::path> launchTarget(const fs::path& installation) {
  std::error_code ec;
  for (const char* name : {"korvia", "bin/korvia"}) {
    fs::path p = installation / name;
    if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

int runHelper(const Arguments& args) {
  if (!waitForExit(args.pid, std::chrono::minutes(2))) {
    std::fprintf(stderr, "korvia-relaunch: process %d did not end\n", int(args.pid));
    return 2;
  }
  auto replacement = findNewApplication(args.updateFolder);
  if (!replacement) {
    std::fprintf(stderr, "korvia-relaunch: no new application in the update folder\n");
    return 3;
  }
  std::string error;
  if (!swapInstallation(args.application, *replacement, &error)) {
    std::fprintf(stderr, "korvia-relaunch: %s\n", error.c_str());
    return 4;
  }
  std::error_code ec;
  fs::remove_all(args.updateFolder, ec);
  if (!args.relaunch) return 0;
  auto target = launchTarget(args.relaunchPath);
  if (!target) {
    std::fprintf(stderr, "korvia-relaunch: nothing to start in the new application\n");
    return 5;
  }
  std::string program = target->string();
  char* argv[] = {program.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session detaches the started program from the helper's session and terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, with 0 for success. The helper does not wait for
  // the program.
  return spawned == 0 ? 0 : 6;
}

}  // namespace korvia::relaunch
