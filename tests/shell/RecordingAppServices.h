/*
 * Implements the application's system services without doing their work, so that a test can check
 * which calls were made and in what order. Calls that go through note() add a line of text to one
 * list, while answers come from public fields a test sets beforehand. Some state queries, the two
 * flag setters and the discovery calls stay out of that list.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/AppServices.h"
#include "shell/AudioOutput.h"

namespace testsupport {

// Records every call the application makes of the rest of the system, in order. A probe may
// look at the application's state at the moment of a call.
class RecordingAppServices : public korvia::AppServices {
 public:
  // An entry is the method name, followed by a space and the argument where one is recorded:
  // migrateDatabase(3) adds "migrateDatabase 3".
  std::vector<std::string> calls;
  std::function<void(const std::string&)> probe;

  // The defaults describe a plain start: the only copy, location allowed, nothing being cast and
  // no receiver connected.
  bool singleCopy = true;
  std::string privacyOutput = "reset done";
  std::string brandText = "Intel(R) Xeon(R) CPU";
  bool casting = false;
  uint32_t savedAudioId = 0;
  bool receiverConnected = false;
  bool location = true;
  std::string language = "en-GB";
  // Holds each value in order, so a repeated setting shows up as well.
  std::vector<bool> autoAcceptFlags;
  std::vector<bool> keepAspectFlags;
  std::string brandSet;
  int discoveryStarts = 0;
  int discoveryStops = 0;

  // The comma operator runs note() first and reads the field afterwards, so a probe can still
  // change the answer to the very call it is looking at.
  bool acquireSingleCopy() override { return note("acquireSingleCopy"), singleCopy; }
  // What a later start of the program runs in this copy.
  std::function<void()> otherCopyStarted;
  // Only keeps the latest handler; a test calls otherCopyStarted itself to play a later start.
  void onOtherCopyStarted(std::function<void()> handler) override {
    otherCopyStarted = std::move(handler);
  }
  std::string resetPrivacyDecisions(const std::string& id) override {
    note("resetPrivacyDecisions " + id);
    return privacyOutput;
  }
  void startLocationService() override { note("startLocationService"); }
  void ignoreSigpipe() override { note("ignoreSigpipe"); }
  void migrateDatabase(int v) override { note("migrateDatabase " + std::to_string(v)); }
  void initKeepAspectValue() override { note("initKeepAspectValue"); }
  void initTouchBackValue() override { note("initTouchBackValue"); }
  void initLogTool() override { note("initLogTool"); }
  void logMachineDescription() override { note("logMachineDescription"); }
  void removeLeftoverAudioDevices() override { note("removeLeftoverAudioDevices"); }
  std::string cpuBrand() override { return note("cpuBrand"), brandText; }
  void setMacCpuChipBrand(const std::string& b) override {
    // Stored before note(), so a probe already sees the new brand.
    brandSet = b;
    note("setMacCpuChipBrand " + b);
  }
  void beginKeepAwakeActivity(const std::string& r) override {
    note("beginKeepAwakeActivity " + r);
  }
  void setLaunchFlags() override { note("setLaunchFlags"); }
  void createQueues() override { note("createQueues"); }
  void startWifiMonitoring() override { note("startWifiMonitoring"); }
  void clearPreviewAudioFormat() override { note("clearPreviewAudioFormat"); }
  void startStreamReceiver() override { note("startStreamReceiver"); }
  void startSlideShowWatch() override { note("startSlideShowWatch"); }
  void checkForUpdates() override { note("checkForUpdates"); }
  void startUpdate() override { note("startUpdate"); }
  void probeLocalNetwork() override { note("probeLocalNetwork"); }
  std::string preferredLanguage() override { return note("preferredLanguage"), language; }
  void setLanguage(const std::string& l) override { note("setLanguage " + l); }
  bool locationAuthorized() override { return note("locationAuthorized"), location; }
  void showLocationTip(QWidget*) override { note("showLocationTip"); }
  void startRoomDevices() override { note("startRoomDevices"); }
  // Leaves no entry, so the number of times the application asks doesn't alter the expected list.
  bool isCasting() override { return casting; }
  uint32_t defaultAudioId() override { return savedAudioId; }
  void restoreAudioOutput(uint32_t id) override {
    note("restoreAudioOutput " + std::to_string(id));
    // Reaches beyond this object: the shared audio output keeps the id after the recorder is gone.
    korvia::AudioOutput::shared().set_output_device_id(id);
  }
  bool isReceiverConnected() override { return receiverConnected; }
  void setIsCastAutoAccept(bool on) override { autoAcceptFlags.push_back(on); }
  void setIsKeepAspectRatio(bool on) override { keepAspectFlags.push_back(on); }
  void showAbout(QWidget*) override { note("showAbout"); }
  void exportLogs(QWidget*) override { note("exportLogs"); }
  void openSettingsPopover(QWidget*) override { note("openSettingsPopover"); }
  // Kept apart from `calls`: the welcome page's move to the list starts a search of its own.
  void startDeviceDiscovery(const std::string&, DeviceListCallback) override { ++discoveryStarts; }
  void stopDeviceDiscovery(const std::string&) override { ++discoveryStops; }
  // Counts as one stop, however many searches were running.
  void stopAllDeviceDiscovery() override { ++discoveryStops; }

 private:
  int note(const std::string& call) {
    calls.push_back(call);
    // Runs after the entry is added, so the probe finds the current call at the end of the list.
    if (probe) probe(call);
    return 0;
  }
};

}  // namespace testsupport
