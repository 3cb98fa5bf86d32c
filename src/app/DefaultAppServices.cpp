#include "app/DefaultAppServices.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QLocale>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "app/ConnectedScreenParts.h"
#include "app/LogExportFlow.h"
#include "link/DataManage.h"
#include "link/KRDeviceCommand.h"
#include "link/KorviaGlobal.h"
#include "link/settings.h"
#include "link/store/KRHistoryStore.h"
#include "link/store/KRObjectDatabase.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/WirelessNetworkName.h"
#include "platform/system/AudioOutputDevices.h"
#include "platform/system/PowerAssertions.h"
#include "platform/ui/Assets.h"
#include "preview/H264Decoder.h"
#include "preview/KRCAudioStreamPlayer.h"
#include "roomdev/RoomMicrophoneSource.h"
#include "services/KRFileLogger.h"
#include "services/KRLocalNetworkProbe.h"
#include "services/KRLocationServer.h"
#include "services/KRSlideShowWatch.h"
#include "services/UpdateController.h"
#include "services/X11ActiveWindowWatch.h"
#include "services/castrxhost/CastRxHost.h"
#include "services/castrxhost/CastRxServicePack.h"
#include "services/castrxhost/KRRoomDeviceRoute.h"
#include "session/ConnectSucceedViewController.h"
#include "session/MasterControlWarnWindowController.h"
#include "session/SharingController.h"
#include "shell/AboutWindowController.h"
#include "shell/AudioOutput.h"
#include "shell/BriskoSettingsPanelController.h"
#include "shell/LocationTipsWinController.h"
#include "shell/RunningCopyChannel.h"
#include "shell/SecondStart.h"
#include "shell/SingleInstanceLock.h"

namespace korvia {

namespace {

std::string osReleaseValue(const std::string& key) {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string v = line.substr(key.size() + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

// How long the quit waits for the sound server to have the user's output back: it answers in
// milliseconds, unless it stopped answering, which must not keep the program from ending.
constexpr std::chrono::seconds kQuitSoundWait{2};

// The sound server's part of the quit, on its queue: behind a share's set-up or clean-up still
// under way, so what they did is undone too. What is left after the wait is the sound guard's,
// which gives the output back once this process has ended.
void giveTheSoundBackAtQuit(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  sys::soundServerQueue().async([work = std::move(work), done] {
    work();
    done->set_value();
  });
  if (finished.wait_for(kQuitSoundWait) != std::future_status::ready) {
    KLOG_WARN(
        "audio output: the sound server did not answer at quit; the sound guard gives the "
        "output back");
  }
}

// The stream receiver's way to the room devices; the manager attaches at the end of start-up.
shell::KRRoomDeviceRoute& roomDeviceRoute() {
  static auto* route = new shell::KRRoomDeviceRoute();  // the library holds it for good
  return *route;
}

// The stream receiver's host table, routed to the one preview decoder (created here, kept
// process-wide in KorviaGlobal) and the preview audio players. None of these is ever freed: the
// library calls them from its own threads until it is stopped.
shell::CastRxHost& castRxHost() {
  static shell::CastRxHost* host = [] {
    auto decoder = std::make_shared<preview::H264Decoder>();
    krlink::KorviaGlobal::setH264Decoder(decoder);
    static auto* players = new preview::KRPreviewAudioPlayers();
    shell::CastRxHost::Routes routes;
    routes.decoder = decoder.get();
    routes.players = players;
    routes.roomDevices = &roomDeviceRoute();
    return new shell::CastRxHost(std::move(routes));
  }();
  return *host;
}

// The running stream receiver; stopped (its threads waited for) when the services end, before
// the process-wide objects its callbacks reach are destroyed.
std::unique_ptr<shell::CastRxServicePack>& streamReceiver() {
  static auto* pack = new std::unique_ptr<shell::CastRxServicePack>();
  return *pack;
}

std::string cpuModelName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      auto colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return {};
}

}  // namespace

DefaultAppServices::DefaultAppServices() {
  // The settings popover's About and Get Logs rows, from any page's gear button.
  BriskoSettingsPanelController::setActions(
      {[this](QWidget* over) { showAbout(over); }, [this](QWidget* over) { exportLogs(over); }});
}
DefaultAppServices::~DefaultAppServices() {
  if (wifiName_) krlink::KorviaGlobal::setWifiSsidSource(nullptr);
  wifiName_.reset();
  BriskoSettingsPanelController::setActions({});
  streamReceiver().reset();
  endKeepAwakeActivity();
}

bool DefaultAppServices::acquireSingleCopy() {
  lock_ = std::make_unique<SingleInstanceLock>(SingleInstanceLock::defaultPath());
  if (!lock_->acquired() && lock_->heldElsewhere()) {
    // The running copy brings its window forward; one that does not answer is said to the user.
    const QString platform = QGuiApplication::platformName();
    const bool windows =
        platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    switch (SecondStart::run(*lock_, RunningCopyChannel::defaultPath(), windows)) {
      case SecondStart::End::Handed:
        KLOG_INFO("running copy took the request to show its window");
        notLaunchedExitCode_ = 0;
        return false;
      case SecondStart::End::NoAnswer:
        KLOG_INFO("running copy did not answer; this start ends");
        notLaunchedExitCode_ = 1;
        return false;
      case SecondStart::End::LockFreed:
        KLOG_INFO("running copy ended while this start waited for it; this one runs");
        break;
    }
  } else if (!lock_->acquired()) {
    // No lock file to be had (the runtime folder cannot be written): no other copy can be told
    // of either, so this one runs.
    KLOG_WARN("single copy: no lock to be had; starting without the one-copy check");
  }
  channel_ = std::make_unique<RunningCopyChannel>(RunningCopyChannel::defaultPath());
  return true;
}

void DefaultAppServices::onOtherCopyStarted(std::function<void()> handler) {
  if (channel_) channel_->setActivateHandler(std::move(handler));
}

std::string DefaultAppServices::resetPrivacyDecisions(const std::string& bundleIdentifier) {
  // Linux keeps no per-application privacy decisions to reset: the provider answers as a
  // successful reset would, so the first-run marker is stored.
  return "granted: no privacy decisions to reset for " + bundleIdentifier;
}

void DefaultAppServices::startLocationService() {
  // Reading the network name needs no location permission here: the provider answers
  // "authorised", and the poll follows it all the same.
  KRLocationServer::getInstance();
}

void DefaultAppServices::ignoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

void DefaultAppServices::migrateDatabase(int schemaVersion) {
  if (!krlink::KRObjectDatabase::migrationConfigWithNewVersion(schemaVersion)) {
    KLOG_ERROR("object database could not be opened; history is unavailable");
  }
}

void DefaultAppServices::initKeepAspectValue() { krlink::settings::initKeepAspectValue(); }

void DefaultAppServices::initTouchBackValue() { krlink::settings::initTouchBackValue(); }

void DefaultAppServices::initLogTool() { KRFileLogger::initLogTool(); }

// What this program adds to the sound server: the cast's virtual audio device and the room
// microphone's source. A run that ended without its clean-up (and whose guard could not do it)
// left them behind; the next one removes them, and puts back the default output the cast had
// switched away from. Only the one running copy gets here: another copy's devices would be in
// use.
void DefaultAppServices::removeLeftoverAudioDevices() {
  // On the sound server's queue, which the window never waits for. A server that does not
  // answer yet (stopped) still holds what the killed run left: it goes once the server answers,
  // before anything this run makes there (a share's device of the same name among them).
  sys::soundServerQueue().async([] {
    auto done = std::make_shared<bool>(false);
    sys::once_sound_server_answers([done] {
      *done = true;
      if (int removed =
              sys::remove_virtual_output_device(session::SharingController::kVirtualAudioDevice)) {
        KLOG_INFO("audio output: removed %d virtual device(s) an earlier run left", removed);
      }
      roomdev::RoomMicrophoneSource::removeLeftovers();
    });
    if (!*done) {
      KLOG_WARN(
          "audio output: the sound server does not answer; what an earlier run left on it is "
          "removed once it answers");
    }
  });
}

void DefaultAppServices::logMachineDescription() {
  utsname u{};
  uname(&u);
  KLOG_INFO("=== system information ===");
  KLOG_INFO("system name: %s", osReleaseValue("NAME").c_str());
  KLOG_INFO("system version: %s", osReleaseValue("VERSION_ID").c_str());
  KLOG_INFO("build version: %s", u.release);
  KLOG_INFO("app version: %s", foundation::ProcessInfo::appVersion().c_str());
  KLOG_INFO("assets folder: %s", ui::Assets::directory().c_str());
  KLOG_INFO("=== hardware information ===");
  KLOG_INFO("system model: %s", foundation::ProcessInfo::hardwareModel().c_str());
  KLOG_INFO("cpu: %s", cpuModelName().c_str());
  double bytes = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
  KLOG_INFO("system memsize: %.1f GB", bytes / double(1ULL << 30));
}

std::string DefaultAppServices::cpuBrand() { return foundation::ProcessInfo::cpuBrand(); }

void DefaultAppServices::setMacCpuChipBrand(const std::string& brand) {
  krlink::KorviaGlobal::setMacCpuChipBrand(brand);
}

void DefaultAppServices::beginKeepAwakeActivity(const std::string& reason) {
  // Held for the life of the process and given back as it ends, whichever way it ends.
  if (keepAwake_) return;
  // Asked off the launching thread: a system bus that does not answer must not hold the window.
  keepAwake_ = sys::PowerAssertions::shared().takeLater(
      sys::PowerLock::KeepAwake, reason, [reason](bool held) {
        KLOG_INFO("keep-awake activity: %s (%s)", reason.c_str(), held ? "held" : "none");
      });
  keepAwakeEnd_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "stopBeforeAppWillExit", [this](const foundation::Notification&) { endKeepAwakeActivity(); });
}

void DefaultAppServices::endKeepAwakeActivity() {
  if (keepAwake_) sys::PowerAssertions::shared().releaseLater(keepAwake_);
  keepAwake_ = 0;
}

void DefaultAppServices::setLaunchFlags() {
  krlink::KorviaGlobal::setIsConnectByIp(false);
  krlink::KorviaGlobal::setIsConnectByPin(false);
  krlink::KorviaGlobal::setIsFirstSearchDevice(true);
}

void DefaultAppServices::createQueues() { krlink::KRHistoryStore::createRealmQueue(); }

void DefaultAppServices::startWifiMonitoring() {
  // The list page follows the interface list itself; the Wi-Fi network's name comes from
  // NetworkManager where it runs, followed by its change signals on one bus connection, and a
  // change of it is a network change for the pages.
  if (wifiName_) return;
  wifiName_ = std::make_unique<net::WirelessNetworkWatch>();
  wifiName_->start([](const net::WirelessNetworkWatch::Reading& now) {
    foundation::NotificationCenter::defaultCenter().post(
        krlink::KorviaGlobal::kWifiNetworkDidChangeNotification, {},
        {{"interface", now.interface.empty() ? std::string("Wi-Fi") : now.interface}});
  });
  krlink::KorviaGlobal::setWifiSsidSource([watch = wifiName_.get()] { return watch->name(); });
  KLOG_INFO("Wi-Fi monitoring: the list page follows the interface list and NetworkManager");
}

void DefaultAppServices::clearPreviewAudioFormat() { castRxHost().clearPreviewAudioFormat(); }

void DefaultAppServices::startStreamReceiver() {
  // The room devices attach their route when they exist; until then their data is dropped.
  if (streamReceiver()) return;
  streamReceiver() =
      std::make_unique<shell::CastRxServicePack>(castRxHost(), shell::CastRxServicePack::Config{});
  streamReceiver()->startCastRxServicePack();
}

void DefaultAppServices::startSlideShowWatch() {
  // Runs for the life of the process: the active window's changes (EWMH) feed the watch; the
  // power assertions are logind's inhibitors.
  static auto* watch = new KRSlideShowWatch(std::make_shared<SystemdInhibitSource>());
  static ActiveWindowSnapshot last;
  static auto follower = X11ActiveWindowWatch::start([](const ActiveWindowSnapshot& now) {
    feedSlideShowWatch(*watch, last, now);
    last = now;
  });
  if (!follower) KLOG_INFO("slide-show watch: no X server to follow");
}

void DefaultAppServices::checkForUpdates() {
  // The About window, wherever it is opened from, checks through the same controller.
  AboutWindowController::setUpdateActions(
      {[](int mode) { UpdateController::shared().getSoftwareUpdate(mode); },
       [] { UpdateController::shared().UpdateSoftware(); }});
  UpdateController::shared().setDefaultUpdateText(ui::L("DefaultUpdateLog"));
  UpdateController::shared().getSoftwareUpdate(0);
}

void DefaultAppServices::startUpdate() { UpdateController::shared().UpdateSoftware(); }

void DefaultAppServices::probeLocalNetwork() {
  // Linux asks no local-network permission: access is granted at once, as on older systems.
  static auto probe = KRLocalNetworkProbe::create(nullptr, /*permissionRequired=*/false);
  probe->triggerLocalNetworkPrivacyAlert();
}

std::string DefaultAppServices::preferredLanguage() {
  QStringList languages = QLocale::system().uiLanguages();
  // The plain "C" locale of a bare system prefers no language: English.
  if (languages.isEmpty() || languages.first() == "C") return "en";
  return languages.first().toStdString();
}

void DefaultAppServices::setLanguage(const std::string& language) {
  krlink::KorviaGlobal::setLanguage(language);
}

bool DefaultAppServices::locationAuthorized() {
  return !KRLocationServer::shouldShowLocationTip(KRLocationServer::getInstance().status());
}

void DefaultAppServices::showLocationTip(QWidget* over) {
  auto& tip = LocationTipsWinController::sharedLocationTipWindow();
  tip.showRelativeToWindow(over);
  tip.setLevel(ui::WindowLevel::Floating);
}

void DefaultAppServices::startRoomDevices() {
  // Its first call checks the camera driver and makes the camera decoder and microphone path.
  roomDeviceRoute().attach(&roomdev::BYOMManager::getInstance());
}

bool DefaultAppServices::isCasting() { return krlink::KorviaGlobal::getIsCasting(); }

uint32_t DefaultAppServices::defaultAudioId() { return krlink::KorviaGlobal::getDefaultAudioId(); }

void DefaultAppServices::restoreAudioOutput(uint32_t deviceId) {
  giveTheSoundBackAtQuit([deviceId] {
    AudioOutput::shared().set_output_device_id(deviceId);
    sys::remove_virtual_output_device(session::SharingController::kVirtualAudioDevice);
  });
}

void DefaultAppServices::removeVirtualAudioDevice() {
  // Puts the default output back itself when it is still on the device.
  giveTheSoundBackAtQuit(
      [] { sys::remove_virtual_output_device(session::SharingController::kVirtualAudioDevice); });
}

bool DefaultAppServices::isReceiverConnected() {
  krlink::DevicePtr device = krlink::DataManage::sharedDataManage().curConnectDevice();
  return device && device->isConnect;
}

void DefaultAppServices::setIsCastAutoAccept(bool on) {
  krlink::KorviaGlobal::setIsCastAutoAccept(on);
}

void DefaultAppServices::setIsKeepAspectRatio(bool on) {
  krlink::KorviaGlobal::setIsKeepAspectRatio(on);
}

void DefaultAppServices::showAbout(QWidget* over) {
  AboutWindowController::setUpdateActions(
      {[](int mode) { UpdateController::shared().getSoftwareUpdate(mode); },
       [] { UpdateController::shared().UpdateSoftware(); }});
  auto& about = AboutWindowController::sharedInteractionTipWindow();
  if (over) {
    about.showRelativeToWindow(over);
  } else {
    about.showWindow();
  }
}

void DefaultAppServices::exportLogs(QWidget* over) { LogExportFlow::start(over); }

void DefaultAppServices::openSettingsPopover(QWidget* anchor) {
  BriskoSettingsPanelController::sharedPanel().showAttachedToView(anchor);
}

void DefaultAppServices::startDeviceDiscovery(const std::string& searcher,
                                              DeviceListCallback callback) {
  krlink::KRDeviceCommand::sharedKRDeviceCommand().getDeviceList(searcher, std::move(callback));
}

void DefaultAppServices::stopDeviceDiscovery(const std::string& searcher) {
  krlink::KRDeviceCommand::sharedKRDeviceCommand().stopGetDeviceList(searcher);
}

void DefaultAppServices::stopAllDeviceDiscovery() {
  krlink::KRDeviceCommand::sharedKRDeviceCommand().stopGetDeviceList();
}

ConnectedScreenFactory* DefaultAppServices::connectedScreenFactory() {
  // Each connection gets its own file exchange, preview and room-device parts.
  if (!screenFactory_) {
    screenFactory_ = std::make_unique<session::ConnectSucceedScreenFactory>(
        [](const krlink::ReceiverConnectionPtr& connection) {
          return makeConnectedScreenServices({}, connection);
        });
  }
  return screenFactory_.get();
}

void DefaultAppServices::showWarning(QWidget* over, const std::string& text,
                                     const std::string& buttonTitle,
                                     const std::string& identifier) {
  auto& warn = session::MasterControlWarnWindowController::sharedInteractionTipWindow();
  if (over) {
    warn.showRelativeToWindow(over);
  } else {
    warn.showWindow();
  }
  warn.setLevel(ui::WindowLevel::Floating);
  warn.setMessage(text);
  warn.setButton(buttonTitle, identifier);
  warn.runModal();
}

}  // namespace korvia
