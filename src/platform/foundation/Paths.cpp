/*
 * Works out where the program keeps its files and creates most of these directories as they are
 * asked for. KORVIA_HOME, when set, moves the whole per-user tree under one root; otherwise the
 * XDG variables win over fallbacks below the home directory. The home path and the installed
 * assets are only looked up, not created.
 */
#include "platform/foundation/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/foundation/ProcessInfo.h"

namespace foundation {

namespace fs = std::filesystem;

namespace {
// A failed creation is not reported: the path comes back either way, and the caller meets the
// error when using it.
fs::path ensure(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  return p;
}
// A variable set to an empty string counts as unset.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}
}  // namespace

fs::path Paths::home() {
  if (auto* h = env("KORVIA_HOME")) return h;
  if (auto* h = env("HOME")) return h;
  if (auto* pw = getpwuid(getuid())) return pw->pw_dir;
  return "/tmp";
}

fs::path Paths::xdg(const char* var, const char* fallback) {
  // Under KORVIA_HOME the XDG variables of the real user are ignored, so tests stay contained.
  if (!env("KORVIA_HOME")) {
    if (auto* v = env(var)) return ensure(fs::path(v) / "Korvia");
  }
  // With home /home/u and fallback .config this gives /home/u/.config/Korvia.
  return ensure(home() / fallback / "Korvia");
}

fs::path Paths::configDir() { return xdg("XDG_CONFIG_HOME", ".config"); }
fs::path Paths::dataDir() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path Paths::cacheDir() { return xdg("XDG_CACHE_HOME", ".cache"); }
fs::path Paths::stateDir() { return xdg("XDG_STATE_HOME", ".local/state"); }

fs::path Paths::runtimeDir() {
  if (!env("KORVIA_HOME")) {
    if (auto* v = env("XDG_RUNTIME_DIR")) return ensure(fs::path(v) / "Korvia");
    // The user id keeps the directories of different users apart in a shared temporary directory,
    // for example Korvia-1000.
    return ensure(fs::temp_directory_path() / ("Korvia-" + std::to_string(getuid())));
  }
  return ensure(home() / ".run" / "Korvia");
}

fs::path Paths::cachesFolder() { return ensure(cacheDir() / ProcessInfo::bundleIdentifier()); }
fs::path Paths::logsFolder() { return ensure(stateDir() / "Logs" / ProcessInfo::bundleName()); }
fs::path Paths::downloadsDir() { return ensure(home() / "Downloads"); }
fs::path Paths::desktopDir() { return ensure(home() / "Desktop"); }

fs::path Paths::installedAssetsDir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // Two steps up drop the program's name and its directory: /opt/k/bin/app leads to
  // /opt/k/share/korvia/assets.
  fs::path dir = self.parent_path().parent_path() / "share" / "korvia" / "assets";
  return fs::is_directory(dir / "localization", ec) ? dir : fs::path();
}

}  // namespace foundation
