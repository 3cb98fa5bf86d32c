#pragma once

#include <memory>

#include "app/AppServices.h"
#include "platform/foundation/NotificationCenter.h"
#include "shell/ConnectedScreen.h"

namespace net {
class WirelessNetworkWatch;
}

namespace korvia {

class RunningCopyChannel;
class SingleInstanceLock;

// The application's services on Linux. Where the desktop system of the original design had a
// permission or activity service that has no counterpart here, the provider answers "granted".
class DefaultAppServices : public AppServices {
 public:
  DefaultAppServices();
  ~DefaultAppServices() override;

  bool acquireSingleCopy() override;
  // The exit status of a start that ends because another copy runs: 0 when that copy took the
  // request to show its window, else 1.
  int notLaunchedExitCode() const { return notLaunchedExitCode_; }
  void onOtherCopyStarted(std::function<void()> handler) override;
  std::string resetPrivacyDecisions(const std::string& bundleIdentifier) override;
  void startLocationService() override;
  void ignoreSigpipe() override;
  void migrateDatabase(int schemaVersion) override;
  void initKeepAspectValue() override;
  void initTouchBackValue() override;
  void initLogTool() override;
  void logMachineDescription() override;
  void removeLeftoverAudioDevices() override;
  std::string cpuBrand() override;
  void setMacCpuChipBrand(const std::string& brand) override;
  void beginKeepAwakeActivity(const std::string& reason) override;
  // Gives the keep-awake lock back (at "stopBeforeAppWillExit", and when this goes).
  void endKeepAwakeActivity();
  void setLaunchFlags() override;
  void createQueues() override;
  void startWifiMonitoring() override;
  void clearPreviewAudioFormat() override;
  void startStreamReceiver() override;
  void startSlideShowWatch() override;
  void checkForUpdates() override;
  void startUpdate() override;
  void probeLocalNetwork() override;
  std::string preferredLanguage() override;
  void setLanguage(const std::string& language) override;
  bool locationAuthorized() override;
  void showLocationTip(QWidget* over) override;
  void startRoomDevices() override;
  bool isCasting() override;
  uint32_t defaultAudioId() override;
  void restoreAudioOutput(uint32_t deviceId) override;
  // The quit's part of restoring the audio output: the cast's virtual device goes.
  void removeVirtualAudioDevice() override;
  bool isReceiverConnected() override;
  void setIsCastAutoAccept(bool on) override;
  void setIsKeepAspectRatio(bool on) override;
  void showAbout(QWidget* over) override;
  void exportLogs(QWidget* over) override;
  void openSettingsPopover(QWidget* anchor) override;
  ConnectedScreenFactory* connectedScreenFactory() override;
  void startDeviceDiscovery(const std::string& searcher, DeviceListCallback callback) override;
  void stopDeviceDiscovery(const std::string& searcher) override;
  void stopAllDeviceDiscovery() override;
  void showWarning(QWidget* over, const std::string& text, const std::string& buttonTitle,
                   const std::string& identifier) override;

 private:
  std::unique_ptr<SingleInstanceLock> lock_;
  int notLaunchedExitCode_ = 0;
  uint32_t keepAwake_ = 0;
  foundation::Observation keepAwakeEnd_;
  std::unique_ptr<RunningCopyChannel> channel_;
  std::unique_ptr<ConnectedScreenFactory> screenFactory_;
  std::unique_ptr<net::WirelessNetworkWatch> wifiName_;
};

}  // namespace korvia
