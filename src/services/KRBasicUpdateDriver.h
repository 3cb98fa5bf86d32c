#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "services/KRUpdateConfig.h"

namespace foundation {
class DispatchQueue;
}

namespace korvia {

// Downloads an update package, checks its signature against the key shipped with the
// application, unpacks it into a fresh update folder under the caches folder, and hands the
// installation to the relaunch helper, which waits for this process to end, swaps the installed
// folder and starts the new one. Then it posts "TerminateSelfForUpdate".
//
// The package is a zip archive at an HTTPS address, its detached signature at the same address
// followed by ".sig". Nothing from a package is unpacked before its signature is checked, and
// nothing is ever run from it: the helper comes with the running installation. Any failure
// removes the update folder and leaves the application running; the caches folder's other
// contents (crash reports, log archives) are never touched. Each update uses a new driver.
class KRBasicUpdateDriver : public std::enable_shared_from_this<KRBasicUpdateDriver> {
 public:
  // launched: the helper was started; otherwise reason says which step failed. Main queue.
  using Done = std::function<void(bool launched, const std::string& reason)>;

  static std::shared_ptr<KRBasicUpdateDriver> create(KRUpdateConfig config);

  void downloadUpdate(const std::string& url, Done done = {});

  // The caches folder updates are made in (the application's caches folder).
  static std::filesystem::path appCachePath();
  // "<bundle name> 1", or "<bundle name> 1 <n>" for the first n (1..999) not taken.
  static std::filesystem::path updateFolderIn(const std::filesystem::path& caches,
                                              const std::string& bundleName);
  // Removes the update folders an earlier update left (the names above) and nothing else.
  static void removeEarlierUpdateFolders(const std::filesystem::path& caches,
                                         const std::string& bundleName);
  // The package's file name: the URL's last part when it holds the bundle name, otherwise
  // "<bundle name>.<extension of that part>".
  static std::string packageFileName(const std::string& url, const std::string& bundleName);
  // Progress lines: one per 10 % step.
  static bool shouldLogProgress(int64_t written, int64_t expected, int64_t& lastLogged);

  const std::filesystem::path& tempDir() const { return tempDir_; }

 private:
  explicit KRBasicUpdateDriver(KRUpdateConfig config);
  void run(const std::string& url);
  bool extractUpdate(std::string& reason);
  bool installWithToolAndRelaunch(bool relaunch, std::string& reason);
  void cleanUpDownload();
  void finish(bool launched, const std::string& reason);

  KRUpdateConfig config_;
  std::shared_ptr<foundation::DispatchQueue> queue_;
  Done done_;
  std::filesystem::path downloadPath_;
  std::filesystem::path tempDir_;
  std::filesystem::path relaunchPath_;
  int64_t lastLoggedProgressPercent_ = -1;
};

}  // namespace korvia
