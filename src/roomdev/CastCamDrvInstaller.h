#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/PrivilegedRunner.h"

namespace roomdev {

// The virtual camera's driver. The base installs nothing and never counts as installed.
class CastCamDrvInstaller {
 public:
  virtual ~CastCamDrvInstaller() = default;
  virtual bool isCamDrvInstalled() { return false; }
  virtual void installCamDrv() {}
  virtual std::string className() const { return "CastCamDrvInstaller"; }
};

// On this system the camera driver is the v4l2loopback kernel module, which only root can load.
// "Installing" at launch is checking for its device: a video device whose name is the virtual
// camera's name, or a Y4M file named in the settings as the camera's stand-in. When neither
// exists the approval tip offers to load the module through polkit (activateDriver), or tells
// the user the command where there is no polkit.
class CastCamExInstaller : public CastCamDrvInstaller {
 public:
  static constexpr const char* kExtensionIdentifier = "com.cast.extension.camera";

  struct Environment {
    std::string deviceName;  // the virtual camera's name
    std::filesystem::path sysRoot = "/sys/class/video4linux";
    std::optional<std::filesystem::path> file;  // a Y4M stand-in, when configured
  };

  explicit CastCamExInstaller(Environment environment);
  bool isCamDrvInstalled() override { return isInstalled_; }
  void installCamDrv() override;
  std::string className() const override { return "CastCamExInstaller"; }

  // What the approval tip tells the user.
  std::string approvalTipText() const;

  // How a driver activation ended. `installed`: the camera's device exists now.
  struct Activation {
    sys::PrivilegedOutcome outcome = sys::PrivilegedOutcome::Unavailable;
    bool installed = false;
    std::string detail;  // what went wrong, as the command or pkexec said it
  };
  // The command that loads the driver under the camera's name, as an argument vector.
  std::vector<std::string> loadCommand() const;
  // Loads the driver as root through the runner, then looks for the camera's device again; when
  // it exists the driver counts as installed and "camExApprovedNotify" is posted. `done` comes
  // on the main queue, and not at all once this installer is gone.
  void activateDriver(const sys::PrivilegedRunner& runner, std::function<void(Activation)> done);

  // Runs of digits compare as numbers ("1.10" > "1.2"); -1, 0 or 1.
  static int compareVersion(const std::string& own, const std::string& installed);
  // The version of the activated and enabled extension in a system listing ("<line with the
  // identifier, 'activated' and 'enabled' and a dotted number>"); none when the listing failed,
  // lacks the identifier or the words, or has no dotted number.
  static std::optional<std::string> installedVersionFromListing(const std::string& listing,
                                                                int exitStatus);
  // Whether an activation would be submitted for the two versions (the newest-system rule):
  // not when a version is installed and ours is empty or not greater.
  static bool activationNeeded(const std::string& own, const std::optional<std::string>& installed);

 private:
  bool findDriver();

  Environment environment_;
  bool isInstalled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace roomdev
