/*
 * Fetches an update package, checks its signature, unpacks it and starts a separate helper process
 * to install it. downloadUpdate keeps the callback and queues run, which takes the steps in order
 * on the driver's serial queue. The steps share the update folder and package path through
 * members, so a driver handles one download at a time. A step that fails once the folder is chosen
 * removes it, and both outcomes end in finish, which reports on the main queue. On success the
 * folder stays, because the helper is given its path.
 */
#include "services/KRBasicUpdateDriver.h"

#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProcessInfo.h"
#include "services/KRPackageSignature.h"
#include "services/KRUpdateArchive.h"
#include "services/KRUpdateHttp.h"

extern char** environ;

namespace korvia {

namespace fs = std::filesystem;

namespace {
// Where a verified package is unpacked inside the update folder; the relaunch helper looks for
// the new installation there.
constexpr const char* kContentsFolder = "contents";
constexpr size_t kMaxSignatureBytes = 4096;
}  // namespace

// The driver must be owned by a shared_ptr: downloadUpdate and finish call shared_from_this, which
// throws without such an owner.
std::shared_ptr<KRBasicUpdateDriver> KRBasicUpdateDriver::create(KRUpdateConfig config) {
  return std::shared_ptr<KRBasicUpdateDriver>(new KRBasicUpdateDriver(std::move(config)));
}

KRBasicUpdateDriver::KRBasicUpdateDriver(KRUpdateConfig config)
    : config_(std::move(config)), queue_(foundation::DispatchQueue::serial("com.korvia.update")) {}

fs::path KRBasicUpdateDriver::appCachePath() { return foundation::Paths::cachesFolder(); }

// Picks a name without creating the folder. If "Korvia 1" and "Korvia 1 1" exist, the result is
// "Korvia 1 2". The suffix stops at 999 because removeEarlierUpdateFolders recognises at most
// three digits; change both together.
fs::path KRBasicUpdateDriver::updateFolderIn(const fs::path& caches,
                                             const std::string& bundleName) {
  std::string base = bundleName + " 1";
  fs::path candidate = caches / base;
  std::error_code ec;
  for (int counter = 1; fs::exists(candidate, ec) && counter <= 999; ++counter) {
    candidate = caches / (base + " " + std::to_string(counter));
  }
  return candidate;
}

void KRBasicUpdateDriver::removeEarlierUpdateFolders(const fs::path& caches,
                                                     const std::string& bundleName) {
  std::string base = bundleName + " 1";
  std::error_code ec;
  // Collected first and deleted afterwards, since removing entries during a directory iteration
  // leaves it unspecified whether the iterator still reports them.
  std::vector<fs::path> earlier;
  for (const auto& entry : fs::directory_iterator(caches, ec)) {
    std::string name = entry.path().filename().string();
    bool ours = name == base;
    if (!ours && name.rfind(base + " ", 0) == 0) {
      std::string rest = name.substr(base.size() + 1);
      // Accepts the suffixes updateFolderIn gives: "Korvia 1 42" matches, while "Korvia 1 old" and
      // "Korvia 1 1000" are left alone.
      ours = !rest.empty() && rest.size() <= 3 &&
             rest.find_first_not_of("0123456789") == std::string::npos;
    }
    // is_directory follows links, so the symlink test is what keeps a link with a matching name
    // off the list.
    if (ours && entry.is_directory(ec) && !entry.is_symlink(ec)) earlier.push_back(entry.path());
  }
  for (const auto& folder : earlier) {
    // A failure here costs only a warning: updateFolderIn skips names still in use.
    fs::remove_all(folder, ec);
    if (ec) KLOG_WARN("could not remove an earlier update folder: %s", ec.message().c_str());
  }
}

// Keeps the address's last path part if it contains the bundle name, otherwise builds a name from
// the bundle and the extension. For bundle "Korvia", "/dl/Korvia-2.zip?x=1" gives "Korvia-2.zip",
// "/dl/get.tar" gives "Korvia.tar" and "/dl/latest" gives "Korvia.zip".
std::string KRBasicUpdateDriver::packageFileName(const std::string& url,
                                                 const std::string& bundleName) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  // Without a slash, npos + 1 wraps to 0 and the whole path is taken.
  std::string last = path.substr(path.find_last_of('/') + 1);
  if (!last.empty() && last.find(bundleName) != std::string::npos &&
      last.find("..") == std::string::npos) {
    return last;
  }
  std::string extension = fs::path(last).extension().string();
  return bundleName + (extension.empty() ? std::string(".zip") : extension);
}

// True when the download enters a higher ten-percent step than the last one logged. Starting from
// -1, which divides to 0, 5% is silent, 12% logs, 19% is silent and 20% logs. An unknown total
// (zero or less) never logs, which also avoids dividing by zero.
bool KRBasicUpdateDriver::shouldLogProgress(int64_t written, int64_t expected,
                                            int64_t& lastLogged) {
  if (expected <= 0) return false;
  int64_t percent = written * 100 / expected;
  if (percent / 10 <= lastLogged / 10) return false;
  lastLogged = percent;
  return true;
}

void KRBasicUpdateDriver::downloadUpdate(const std::string& url, Done done) {
  done_ = std::move(done);
  // The queued block holds this reference, so the driver outlives run even if the caller lets go
  // of it.
  auto self = shared_from_this();
  queue_->async([self, url] { self->run(url); });
}

void KRBasicUpdateDriver::run(const std::string& url) {
  std::string bundle = foundation::ProcessInfo::bundleName();
  fs::path caches = appCachePath();
  KLOG_INFO("cachePath=%s", caches.c_str());
  // Only what earlier updates left goes; crash reports and log archives stay.
  removeEarlierUpdateFolders(caches, bundle);
  // Checked before the update folder is made, so this exit has nothing to clean up.
  if (!KRUpdateHttp::isHttps(url)) {
    KLOG_ERROR("update package refused: its address is not HTTPS");
    return finish(false, "package address is not HTTPS");
  }
  tempDir_ = updateFolderIn(caches, bundle);
  std::error_code ec;
  fs::create_directories(tempDir_, ec);
  if (ec) {
    KLOG_ERROR("update folder could not be created: %s", ec.message().c_str());
    cleanUpDownload();
    return finish(false, "update folder could not be created");
  }
  downloadPath_ = tempDir_ / packageFileName(url, bundle);
  lastLoggedProgressPercent_ = -1;
  KLOG_INFO("update download started");
  auto progress = [this](int64_t written, int64_t expected) {
    if (shouldLogProgress(written, expected, lastLoggedProgressPercent_)) {
      KLOG_INFO("update download %lld%% (%lld of %lld bytes)",
                (long long)lastLoggedProgressPercent_, (long long)written, (long long)expected);
    }
  };
  KRUpdateHttp::Result package =
      KRUpdateHttp::download(url, downloadPath_, config_.caFile, progress);
  KLOG_INFO("update download ended: status %ld", package.status);
  if (!package.ok()) {
    KLOG_ERROR("update download failed: %s (status %ld)", package.error.c_str(), package.status);
    cleanUpDownload();
    return finish(false, "download failed");
  }
  KRUpdateHttp::Result signature =
      KRUpdateHttp::fetch(url + ".sig", config_.caFile, kMaxSignatureBytes);
  if (!signature.ok()) {
    KLOG_ERROR("update signature could not be fetched: %s (status %ld)", signature.error.c_str(),
               signature.status);
    cleanUpDownload();
    return finish(false, "signature missing");
  }
  // Has to stay ahead of extractUpdate, so that no byte of the archive is parsed before the
  // signature check has passed.
  if (!KRPackageSignature::verify(downloadPath_, signature.body, config_.publicKeyFile)) {
    KLOG_ERROR("update package refused: its signature does not match the publisher's key");
    cleanUpDownload();
    return finish(false, "bad signature");
  }
  KLOG_INFO("update package signature verified");
  std::string reason;
  if (!extractUpdate(reason)) {
    KLOG_ERROR("unarchiverDidFailWithError %s", reason.c_str());
    cleanUpDownload();
    return finish(false, reason);
  }
  // Reached only after unpacking succeeded, so a failed download leaves this file alone. The error
  // is ignored: a missing file does not stop the update.
  fs::remove(caches / "krConfig.plist", ec);
  KLOG_INFO("update unpacked; installation begins");
  if (!installWithToolAndRelaunch(true, reason)) {
    KLOG_ERROR("update not installed: %s", reason.c_str());
    cleanUpDownload();
    return finish(false, reason);
  }
  // Posted only once the helper has started; before that, a failure must leave the program
  // running. It is queued ahead of finish's callback.
  foundation::DispatchQueue::main().async(
      [] { foundation::NotificationCenter::defaultCenter().post("TerminateSelfForUpdate"); });
  finish(true, {});
}

bool KRBasicUpdateDriver::extractUpdate(std::string& reason) {
  fs::path contents = tempDir_ / kContentsFolder;
  std::string error;
  if (!KRUpdateArchive::extractZip(downloadPath_, contents, &error)) {
    reason = "Failed to extract update. " + error;
    return false;
  }
  // The package holds exactly one folder: the new installation.
  std::error_code ec;
  // Files beside the folder are not counted. A contents folder that cannot be opened gives a count
  // of zero and so fails as well.
  int folders = 0;
  for (const auto& entry : fs::directory_iterator(contents, ec)) {
    if (entry.is_directory(ec)) ++folders;
  }
  if (folders != 1) {
    reason = "Failed to extract update. The package holds no single application folder.";
    return false;
  }
  return true;
}

// Runs a copy of the helper from the caches folder. True means that the process was started, not
// that the installation is done.
bool KRBasicUpdateDriver::installWithToolAndRelaunch(bool relaunch, std::string& reason) {
  std::error_code ec;
  std::fprintf(stderr, "relaunch tool source=%s\n", config_.relaunchTool.c_str());
  if (!fs::is_regular_file(config_.relaunchTool, ec)) {
    reason = "the relaunch tool Autoupdate is missing";
    return false;
  }
  std::string name = config_.installedApplication.filename().string();
  // A path that ends in a slash has an empty filename.
  if (name.empty()) name = "Korvia";
  relaunchPath_ = appCachePath() / (name + " (Autoupdate)");
  // symlink_status looks at the link itself, so a dangling link is also found and removed. The
  // path must be free because copy_file, without an overwrite option, fails on an existing target.
  if (fs::exists(fs::symlink_status(relaunchPath_, ec))) {
    fs::remove_all(relaunchPath_, ec);
    if (ec) {
      reason = "the relaunch tool's copy path cannot be freed";
      return false;
    }
  }
  fs::copy_file(config_.relaunchTool, relaunchPath_, ec);
  if (ec) {
    reason = "the relaunch tool cannot be copied";
    return false;
  }
  fs::permissions(relaunchPath_, fs::perms(0755), fs::perm_options::replace, ec);
  KLOG_INFO("relaunching through the update helper");
  // The helper gets these by position, so their order is part of its interface.
  std::vector<std::string> args = {relaunchPath_.string(),
                                   config_.installedApplication.string(),
                                   config_.installedApplication.string(),
                                   std::to_string(::getpid()),
                                   tempDir_.string(),
                                   relaunch ? "1" : "0",
                                   "1"};
  std::vector<char*> argv;
  // These pointers reach into the strings of args, which must stay unchanged until posix_spawn
  // returns. The null ends the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The helper outlives this process: its own session, so our end does not end it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawn returns the error number itself instead of setting errno, so any nonzero result is
  // a failure.
  int spawned = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    reason = "the relaunch tool could not be started";
    return false;
  }
  return true;
}

// Removes the package and its unpacked contents together, as both lie in the update folder. An
// empty path means that no folder was chosen yet.
void KRBasicUpdateDriver::cleanUpDownload() {
  if (tempDir_.empty()) return;
  std::fprintf(stderr, "%s\n", tempDir_.c_str());
  std::error_code ec;
  fs::remove_all(tempDir_, ec);
  if (ec) KLOG_ERROR("update folder could not be removed: %s", ec.message().c_str());
}

void KRBasicUpdateDriver::finish(bool launched, const std::string& reason) {
  // Taken out of the member before the main queue runs it, so a callback that starts another
  // download does not have its new callback overwritten here.
  Done done = std::move(done_);
  auto self = shared_from_this();
  foundation::DispatchQueue::main().async([self, done, launched, reason] {
    if (done) done(launched, reason);
  });
}

}  // namespace korvia
