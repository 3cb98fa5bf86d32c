/*
 * Reports facts about the machine, the user and the running program, mostly from /proc, /sys and
 * POSIX calls, with a substitute value where a source gives nothing. The OS version is never read
 * from the system: it is the override or a fixed 15.0.0. gMutex guards both overrides, and passing
 * nullopt to a setter clears one.
 */
#include "platform/foundation/ProcessInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace foundation {

namespace {
std::mutex gMutex;
std::optional<OSVersion> gVersion;
std::optional<std::string> gBrand;

// A file that cannot be opened reads as an empty string.
std::string readFile(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
std::string trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}
}  // namespace

OSVersion ProcessInfo::osVersion() {
  std::lock_guard lock(gMutex);
  return gVersion.value_or(OSVersion{15, 0, 0});
}

void ProcessInfo::overrideOSVersion(std::optional<OSVersion> v) {
  std::lock_guard lock(gMutex);
  gVersion = v;
}

std::string ProcessInfo::cpuBrandFromCpuInfo(const std::string& cpuinfo) {
  std::istringstream in(cpuinfo);
  std::string line;
  while (std::getline(in, line)) {
    // rfind from position 0 is a prefix test. A vendor_id of "GenuineIntel" is enough to match
    // below.
    if (line.rfind("model name", 0) != 0 && line.rfind("vendor_id", 0) != 0) continue;
    if (line.find("Intel") != std::string::npos) return "Intel";
    if (line.find("Apple") != std::string::npos) return "Apple";
  }
  return "unknow";
}

std::string ProcessInfo::cpuBrand() {
  {
    // The override is checked before the cached brand, so setting or clearing it works at any
    // time.
    std::lock_guard lock(gMutex);
    if (gBrand) return *gBrand;
  }
  static const std::string brand = cpuBrandFromCpuInfo(readFile("/proc/cpuinfo"));
  return brand;
}

void ProcessInfo::overrideCpuBrand(std::optional<std::string> brand) {
  std::lock_guard lock(gMutex);
  gBrand = std::move(brand);
}

std::string ProcessInfo::hardwareModel() {
  std::string model = trim(readFile("/sys/devices/virtual/dmi/id/product_name"));
  if (!model.empty()) return model;
  utsname u{};
  return uname(&u) == 0 ? std::string(u.machine) : "unknown";
}

std::string ProcessInfo::userName() {
  if (auto* pw = getpwuid(getuid())) return pw->pw_name;
  const char* u = getenv("USER");
  return u ? u : "user";
}

std::string ProcessInfo::fullUserName() {
  if (auto* pw = getpwuid(getuid())) {
    std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
    // Keeps the text before the first comma: "Ann Lee,Room 1" gives "Ann Lee". Without a comma,
    // npos keeps everything.
    gecos = gecos.substr(0, gecos.find(','));
    if (!gecos.empty()) return gecos;
  }
  return userName();
}

std::string ProcessInfo::hostName() {
  char buf[256] = {};
  // The zeroed last byte is never offered, so a truncated name stays terminated.
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

int ProcessInfo::processId() { return static_cast<int>(getpid()); }

std::string ProcessInfo::appVersion() { return KORVIA_PROJECT_VERSION; }

std::string ProcessInfo::osVersionString() {
  auto v = osVersion();
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace foundation
