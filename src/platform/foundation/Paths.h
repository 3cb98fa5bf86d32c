#pragma once

#include <filesystem>

namespace foundation {

// Where the program keeps its files, following the XDG base directories. Every folder is
// created on first request. KORVIA_HOME, when set, replaces the home folder (tests use it).
class Paths {
 public:
  static std::filesystem::path home();
  static std::filesystem::path configDir();   // $XDG_CONFIG_HOME/Korvia: user defaults, keys
  static std::filesystem::path dataDir();     // $XDG_DATA_HOME/Korvia: object database
  static std::filesystem::path cacheDir();    // $XDG_CACHE_HOME/Korvia
  static std::filesystem::path stateDir();    // $XDG_STATE_HOME/Korvia
  static std::filesystem::path runtimeDir();  // $XDG_RUNTIME_DIR/Korvia, else a folder in /tmp
  // The original's "Library/Caches/<bundle id>": crash reports and caches.
  static std::filesystem::path cachesFolder();
  // The original's "Library/Logs/<bundle name>": rolling log files.
  static std::filesystem::path logsFolder();
  static std::filesystem::path downloadsDir();
  static std::filesystem::path desktopDir();
  // The assets of an installed program: share/korvia/assets beside the program's bin folder;
  // empty when the program runs from a build tree (no such folder).
  static std::filesystem::path installedAssetsDir();

 private:
  static std::filesystem::path xdg(const char* var, const char* fallback);
};

}  // namespace foundation
