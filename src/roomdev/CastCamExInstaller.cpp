/*
 * Finds out whether the virtual camera is present and, on request, loads its kernel module as
 * root. installCamDrv() only looks; activateDriver() runs loadCommand() through the privileged
 * runner and, if that succeeds, looks again. Both look through findDriver(), which records a find
 * and posts the notification. The version helpers keep no state: installedVersionFromListing()
 * takes a version out of a listing, and activationNeeded() weighs one against our own with
 * compareVersion().
 */
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

#include "link/KorviaGlobal.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/VirtualCameraSink.h"
#include "roomdev/CastCamDrvInstaller.h"

namespace roomdev {

namespace {

// The cast is needed because a negative char is undefined input for the <cctype> functions.
bool isWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The first match of \b\d+(?:\.\d+)+\b (a dotted number with at least one dot), without
// std::regex: the longest run of ".digits" groups after a leading number that ends at a word
// boundary, else a shorter one.
std::optional<std::string> firstDottedNumber(const std::string& line) {
  for (size_t i = 0; i < line.size(); i++) {
    // A number starts only at a word boundary, so the digits in "x264" are skipped.
    if (!isDigit(line[i]) || (i > 0 && isWord(line[i - 1]))) continue;
    size_t at = i;
    while (at < line.size() && isDigit(line[at])) at++;
    std::vector<size_t> ends;
    while (at + 1 < line.size() && line[at] == '.' && isDigit(line[at + 1])) {
      at++;
      while (at < line.size() && isDigit(line[at])) at++;
      ends.push_back(at);
    }
    // The longest end is tried first. In "1.2.3b" the end after the 3 is followed by a letter and
    // fails; the one after the 2 is followed by a dot, so "1.2" is returned.
    for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
      if (*end == line.size() || !isWord(line[*end])) return line.substr(i, *end - i);
    }
  }
  return std::nullopt;
}

}  // namespace

CastCamExInstaller::CastCamExInstaller(Environment environment)
    : environment_(std::move(environment)) {}

bool CastCamExInstaller::findDriver() {
  auto device =
      sys::V4l2LoopbackCameraSink::findDevice(environment_.deviceName, environment_.sysRoot);
  const bool file = environment_.file && !environment_.file->empty();
  if (!device && !file) return false;
  // Both flags are set before the post, so an observer that asks finds the driver installed.
  krlink::KorviaGlobal::setIsCamExInstalled(true);
  isInstalled_ = true;
  KLOG_INFO("cam ex activated successfully, set isInstalled=YES and post camExApprovedNotify");
  KLOG_INFO("cam ex request finished with result=%ld, extId=%s", 0L, kExtensionIdentifier);
  foundation::NotificationCenter::defaultCenter().post("camExApprovedNotify");
  return true;
}

void CastCamExInstaller::installCamDrv() {
  KLOG_INFO("cam ex installCamDrv called, submit activation request, extId=%s",
            kExtensionIdentifier);
  if (findDriver()) return;
  // Reset so that a device found earlier but gone now no longer counts.
  isInstalled_ = false;
  KLOG_INFO("cam ex needs user approval, extId=%s", kExtensionIdentifier);
}

std::vector<std::string> CastCamExInstaller::loadCommand() const {
  // pkexec finds a bare name on the caller's PATH, which for a user often lacks the sbin
  // folders; the module tool is named by its path where it is installed.
  std::string modprobe = "modprobe";
  for (const char* path : {"/usr/sbin/modprobe", "/sbin/modprobe"}) {
    if (access(path, X_OK) == 0) {
      modprobe = path;
      break;
    }
  }
  // Each element is one argument, so a name with spaces needs no quotes here, unlike in
  // approvalTipText(), whose command is typed into a shell.
  return {modprobe, "v4l2loopback", "card_label=" + environment_.deviceName, "exclusive_caps=1"};
}

void CastCamExInstaller::activateDriver(const sys::PrivilegedRunner& runner,
                                        std::function<void(Activation)> done) {
  KLOG_INFO("begin install virtual camera");
  // The callback can outlive the installer. alive_ dies with it, so a failed lock() returns before
  // any member is used; this relies on the installer being destroyed on the queue that runs the
  // callback.
  std::weak_ptr<bool> alive = alive_;
  runner.run(loadCommand(), [this, alive, done = std::move(done)](sys::PrivilegedResult result) {
    if (!alive.lock()) return;
    Activation activation;
    activation.outcome = result.outcome;
    activation.detail = result.output;
    while (!activation.detail.empty() &&
           std::isspace(static_cast<unsigned char>(activation.detail.back()))) {
      activation.detail.pop_back();
    }
    switch (result.outcome) {
      case sys::PrivilegedOutcome::Succeeded:
        activation.detail.clear();  // what modprobe printed says nothing about our device
        // modprobe also succeeds when the module is already loaded, without applying the new
        // label, so the device lookup decides whether the camera counts as installed.
        activation.installed = findDriver();
        if (!activation.installed) {
          KLOG_INFO("cam ex driver loaded but no device named %s", environment_.deviceName.c_str());
        }
        break;
      case sys::PrivilegedOutcome::Cancelled:
        KLOG_INFO("install camera,user canceled permission grant...");
        break;
      default:
        KLOG_INFO("cam ex request failed, extId=%s, code=%ld, desc=%s", kExtensionIdentifier,
                  long(result.exitStatus), activation.detail.c_str());
        break;
    }
    if (done) done(activation);
  });
}

std::string CastCamExInstaller::approvalTipText() const {
  return "To use the room camera, load the virtual camera driver: sudo modprobe v4l2loopback "
         "card_label=\"" +
         environment_.deviceName + "\" exclusive_caps=1 — then restart Korvia.";
}

int CastCamExInstaller::compareVersion(const std::string& own, const std::string& installed) {
  size_t i = 0, j = 0;
  while (i < own.size() || j < installed.size()) {
    const bool di = i < own.size() && std::isdigit(static_cast<unsigned char>(own[i]));
    const bool dj = j < installed.size() && std::isdigit(static_cast<unsigned char>(installed[j]));
    if (di && dj) {
      size_t ei = i, ej = j;
      while (ei < own.size() && std::isdigit(static_cast<unsigned char>(own[ei]))) ei++;
      while (ej < installed.size() && std::isdigit(static_cast<unsigned char>(installed[ej]))) ej++;
      // Comparing the digits as text avoids overflow on long numbers. Leading zeros go first,
      // "007" becoming "7" and "0" becoming empty; then the longer run is greater, and runs of
      // equal length compare like numbers. For "1.10" against "1.2" the last runs are "10" and
      // "2", which gives 1.
      std::string a = own.substr(i, ei - i), b = installed.substr(j, ej - j);
      a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
      b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
      if (a != b) return a < b ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    // When one string runs out first it is the smaller: "1.2" is below "1.2.0".
    if (i >= own.size()) return -1;
    if (j >= installed.size()) return 1;
    if (own[i] != installed[j]) return own[i] < installed[j] ? -1 : 1;
    i++;
    j++;
  }
  return 0;
}

std::optional<std::string> CastCamExInstaller::installedVersionFromListing(
    const std::string& listing, int exitStatus) {
  if (exitStatus != 0) {
    KLOG_INFO("cam ex read installed version failed(%d): %s", exitStatus, listing.c_str());
    return std::nullopt;
  }
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    // The first line that holds the identifier decides the result, even when it yields no version;
    // later lines are not read.
    if (line.find(kExtensionIdentifier) == std::string::npos) continue;
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("activated") == std::string::npos ||
        lower.find("enabled") == std::string::npos) {
      KLOG_INFO("cam ex found in systemextensionsctl but not activated+enabled: %s", line.c_str());
      return std::nullopt;
    }
    return firstDottedNumber(line);
  }
  return std::nullopt;
}

bool CastCamExInstaller::activationNeeded(const std::string& own,
                                          const std::optional<std::string>& installed) {
  if (!installed || installed->empty()) return true;
  // With "1.2" installed, "1.10" needs an activation, while "1.2" or an empty version of our own
  // does not.
  return !own.empty() && compareVersion(own, *installed) > 0;
}

}  // namespace roomdev
