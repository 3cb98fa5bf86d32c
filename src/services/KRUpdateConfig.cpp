/*
 * Fills the update settings from the user defaults, with a fallback for each value that is unset
 * or stored empty. The fallback paths are worked out from the running program's folder and the
 * assets folder.
 */
#include "services/KRUpdateConfig.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

namespace korvia {

namespace fs = std::filesystem;

namespace {

// The kernel's link to the running executable is read, so the result doesn't depend on the working
// directory.
fs::path programFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

// The first non-empty answer wins: the environment, then the installed assets, then the path
// compiled in.
fs::path assetsFolder() {
  if (const char* env = std::getenv("KORVIA_ASSETS"); env && *env) return env;
  if (auto installed = foundation::Paths::installedAssetsDir(); !installed.empty()) {
    return installed;
  }
  return KORVIA_ASSETS_DIR;
}

}  // namespace

KRUpdateConfig KRUpdateConfig::fromDefaults() {
  auto& d = foundation::UserDefaults::standard();
  auto text = [&d](const char* key, const std::string& fallback) {
    auto v = d.stringForKey(key);
    return v && !v->empty() ? *v : fallback;
  };
  KRUpdateConfig c;
  c.host = text(kHostKey, "");
  c.appKey = text(kAppKeyKey, "");
  c.serial = text(kSerialKey, "398240561973058264719");
  c.signature = text(kSignatureKey, "korviaupdatesignature");
  c.caFile = text(kCAFileKey, "");
  c.publicKeyFile =
      text(kPublicKeyFileKey, (assetsFolder() / "update" / "update-key.pem").string());
  c.relaunchTool = text(kRelaunchToolKey, (programFolder() / "korvia-relaunch").string());
  c.installedApplication = text(kInstallPathKey, programFolder().string());
  return c;
}

}  // namespace korvia
