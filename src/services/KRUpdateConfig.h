#pragma once

#include <filesystem>
#include <string>

namespace korvia {

// Everything the update check and install depend on that belongs to a deployment, read from
// the settings (user defaults). None of these values is ever logged.
struct KRUpdateConfig {
  // Settings keys.
  static constexpr const char* kHostKey = "KorviaUpdateHost";      // "updates.example.com"
  static constexpr const char* kAppKeyKey = "KorviaUpdateAppKey";  // the service's app key
  static constexpr const char* kSerialKey = "KorviaUpdateSerial";
  static constexpr const char* kSignatureKey = "KorviaUpdateSignature";
  // A file of extra certificates to trust for the service (a private certificate authority).
  static constexpr const char* kCAFileKey = "KorviaUpdateCAFile";
  // The Ed25519 public key (PEM) packages are signed for; by default the one shipped.
  static constexpr const char* kPublicKeyFileKey = "KorviaUpdatePublicKeyFile";
  // The relaunch helper; by default "korvia-relaunch" beside the running program.
  static constexpr const char* kRelaunchToolKey = "KorviaUpdateRelaunchTool";
  // The folder the running installation lives in; by default the program's own folder.
  static constexpr const char* kInstallPathKey = "KorviaUpdateInstallPath";

  std::string host;
  std::string appKey;
  std::string serial;
  std::string signature;
  std::string caFile;
  std::filesystem::path publicKeyFile;
  std::filesystem::path relaunchTool;
  std::filesystem::path installedApplication;

  static KRUpdateConfig fromDefaults();
  // The query endpoint: always HTTPS.
  std::string queryURL() const { return "https://" + host + "/app_update.php"; }
  // Without a host or an app key there is no service to ask.
  bool configured() const { return !host.empty() && !appKey.empty(); }
};

}  // namespace korvia
