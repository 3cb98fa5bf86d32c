#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvia::relaunch {

// The update helper's command line: installed application folder, the folder to relaunch (the
// same), the process to wait for, the update folder, relaunch "1"/"0", and "1".
struct Arguments {
  std::filesystem::path application;
  std::filesystem::path relaunchPath;
  pid_t pid = 0;
  std::filesystem::path updateFolder;
  bool relaunch = true;
  bool showUserInterface = true;
};
std::optional<Arguments> parseArguments(const std::vector<std::string>& args);

// Waits until the process has ended; false when it still runs at the limit.
bool waitForExit(pid_t pid, std::chrono::milliseconds limit);
// The one folder under "<update folder>/contents": the new installation.
std::optional<std::filesystem::path> findNewApplication(const std::filesystem::path& updateFolder);
// Puts replacement in place of installed. The old installation is moved aside first and put
// back when the new one cannot be moved in; it is removed once the new one is in place.
bool swapInstallation(const std::filesystem::path& installed,
                      const std::filesystem::path& replacement, std::string* error = nullptr);
// The program to start in an installation: "korvia", else "bin/korvia".
std::optional<std::filesystem::path> launchTarget(const std::filesystem::path& installation);
// The whole helper; returns the exit status.
int runHelper(const Arguments& args);

}  // namespace korvia::relaunch
