#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace krlink {
class Device;
}

namespace korvia {

class ConnectedScreenFactory;

// What start-up, the menus and shut-down ask of the rest of the system, one call per step. The
// application uses DefaultAppServices; tests use a recording fake, so the order of the steps
// is visible. Steps whose subsystems are not built yet are hooks that say so in the log.
class AppServices {
 public:
  virtual ~AppServices() = default;

  // Before launching finishes.
  // false: another copy runs (and was asked to show, or did not answer and the user was told).
  virtual bool acquireSingleCopy() = 0;
  // The handler runs on the main thread whenever a later start hands over to this copy.
  virtual void onOtherCopyStarted(std::function<void()> handler) { (void)handler; }
  // Resets the privacy decisions of the bundle; returns what the reset printed.
  virtual std::string resetPrivacyDecisions(const std::string& bundleIdentifier) = 0;
  virtual void startLocationService() = 0;
  virtual void ignoreSigpipe() = 0;

  // Launching has finished.
  virtual void migrateDatabase(int schemaVersion) = 0;
  virtual void initKeepAspectValue() = 0;
  virtual void initTouchBackValue() = 0;
  virtual void initLogTool() = 0;
  virtual void logMachineDescription() = 0;
  // Removes what a run that ended without cleaning up left on the sound server (its virtual
  // devices), putting the default output back; logged, so it comes after the log opens.
  virtual void removeLeftoverAudioDevices() = 0;
  virtual std::string cpuBrand() = 0;
  virtual void setMacCpuChipBrand(const std::string& brand) = 0;
  virtual void beginKeepAwakeActivity(const std::string& reason) = 0;
  virtual void setLaunchFlags() = 0;  // connect-by-IP off, connect-by-PIN off, first search on
  virtual void createQueues() = 0;
  virtual void startWifiMonitoring() = 0;
  virtual void clearPreviewAudioFormat() = 0;
  virtual void startStreamReceiver() = 0;
  virtual void startSlideShowWatch() = 0;
  virtual void checkForUpdates() = 0;
  // The user asked for the update the automatic check offered: download and install it.
  virtual void startUpdate() = 0;
  virtual void probeLocalNetwork() = 0;
  virtual std::string preferredLanguage() = 0;
  virtual void setLanguage(const std::string& language) = 0;
  virtual bool locationAuthorized() = 0;
  virtual void showLocationTip(QWidget* over) = 0;
  virtual void startRoomDevices() = 0;

  // Shared state and actions of other subsystems.
  virtual bool isCasting() = 0;
  virtual uint32_t defaultAudioId() = 0;
  // Puts the default output back on deviceId, and removes the virtual audio device a share
  // made on a sound server. Waits a moment at most for a sound server that does not answer; the
  // sound guard gives the output back then.
  virtual void restoreAudioOutput(uint32_t deviceId) = 0;
  // Removes the virtual audio device where one is left (a share that ended its casting flag
  // first); nothing where there is none.
  virtual void removeVirtualAudioDevice() {}
  virtual bool isReceiverConnected() = 0;
  virtual void setIsCastAutoAccept(bool on) = 0;
  virtual void setIsKeepAspectRatio(bool on) = 0;
  virtual void showAbout(QWidget* over) = 0;
  virtual void exportLogs(QWidget* over) = 0;
  virtual void openSettingsPopover(QWidget* anchor) = 0;

  // The pages before a connection: what makes the connected screen, and the shared one-button
  // warn window (modal until it closes). Without them a connect stops at the hand-over.
  virtual ConnectedScreenFactory* connectedScreenFactory() { return nullptr; }
  // Receiver discovery (broadcasts on the network); none by default. The list page and the
  // picker of further receivers each start and stop a search of their own, under their own
  // name: discovery runs while either searches.
  using DeviceListCallback =
      std::function<void(const std::vector<std::shared_ptr<krlink::Device>>& list, int status)>;
  virtual void startDeviceDiscovery(const std::string& searcher, DeviceListCallback callback) {}
  virtual void stopDeviceDiscovery(const std::string& searcher) {}
  // Every search ends (the quit).
  virtual void stopAllDeviceDiscovery() {}
  virtual void showWarning(QWidget* over, const std::string& text, const std::string& buttonTitle,
                           const std::string& identifier) {}
};

}  // namespace korvia
