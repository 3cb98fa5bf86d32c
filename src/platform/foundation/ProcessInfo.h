#pragma once

#include <optional>
#include <string>

namespace foundation {

struct OSVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  auto operator<=>(const OSVersion&) const = default;
  bool atLeast(int maj, int min = 0, int pat = 0) const {
    return *this >= OSVersion{maj, min, pat};
  }
};

// Facts about the running process and machine. The version checks of the program were written
// against the original desktop system's releases; here the newest supported release is reported
// so the current code paths run, and tests override it to drive the older ones.
class ProcessInfo {
 public:
  static OSVersion osVersion();
  static void overrideOSVersion(std::optional<OSVersion> v);
  // "Apple", "Intel" or "unknow" (sic: receivers and logs expect this spelling).
  static std::string cpuBrand();
  static void overrideCpuBrand(std::optional<std::string> brand);
  // The brand rule over a /proc/cpuinfo text.
  static std::string cpuBrandFromCpuInfo(const std::string& cpuinfo);
  static std::string hardwareModel();
  static std::string userName();
  static std::string fullUserName();
  static std::string hostName();
  static int processId();
  static std::string bundleIdentifier() { return "com.korvia.Korvia"; }
  static std::string bundleName() { return "Korvia"; }
  static std::string appVersion();
  static std::string osVersionString();
};

}  // namespace foundation
