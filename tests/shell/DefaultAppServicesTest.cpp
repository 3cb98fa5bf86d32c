#include "app/DefaultAppServices.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "castrx/castrx_service.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/NetInterfaces.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/AudioOutputDevices.h"
#include "platform/system/AudioOutputGuard.h"
#include "platform/system/PowerAssertions.h"
#include "platform/system/PulseAudioOutputBackend.h"
#include "support/NetNamespacePair.h"
#include "support/PrivatePulseServer.h"
#include "support/castrx/FakeConnection.h"
#include "support/dbusfake/PrivateDBus.h"
#include "tests/shell/ShellFixture.h"

namespace {

using testsupport::ShellFixture;

class DefaultServices : public ShellFixture {
 protected:
  void TearDown() override {
    krlink::KorviaGlobal::resetForTesting();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    ShellFixture::TearDown();
  }
  korvia::DefaultAppServices real;
};

TEST_F(DefaultServices, SharedStateComesFromTheReceiverLink) {
  krlink::KorviaGlobal::setIsConnectByIp(true);
  krlink::KorviaGlobal::setIsConnectByPin(true);
  krlink::KorviaGlobal::setIsFirstSearchDevice(false);
  real.setLaunchFlags();
  EXPECT_FALSE(krlink::KorviaGlobal::getIsConnectByIp());
  EXPECT_FALSE(krlink::KorviaGlobal::getIsConnectByPin());
  EXPECT_TRUE(krlink::KorviaGlobal::getIsFirstSearchDevice());

  real.setMacCpuChipBrand("Intel");
  EXPECT_EQ(krlink::KorviaGlobal::getMacCpuChipBrand(), "Intel");
  krlink::KorviaGlobal::setIsCasting(true);
  krlink::KorviaGlobal::setDefaultAudioId(9);
  EXPECT_TRUE(real.isCasting());
  EXPECT_EQ(real.defaultAudioId(), 9u);

  EXPECT_FALSE(real.isReceiverConnected());
  auto device = std::make_shared<krlink::Device>();
  krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
  EXPECT_FALSE(real.isReceiverConnected());
  device->isConnect = true;
  EXPECT_TRUE(real.isReceiverConnected());
}

TEST_F(DefaultServices, SettingsSeedingAndAudioRestoreGoThroughTheirOwners) {
  real.initTouchBackValue();
  EXPECT_EQ(defaults->stringForKey("kTouchBackKey"), "1");
  real.initKeepAspectValue();
  EXPECT_EQ(defaults->integerForKey("kKeepScreenRatioKey"), 1);
  audio->set_output_device_id(42);
  real.restoreAudioOutput(7);
  EXPECT_EQ(audio->get_output_device_id(), 7u);
  // Providers without a counterpart here answer "granted".
  EXPECT_FALSE(real.resetPrivacyDecisions("com.korvia.Korvia").empty());
  EXPECT_TRUE(real.locationAuthorized());
}

// Quitting during a cast (the Quit menu, or SIGTERM, SIGINT and SIGHUP, which take its way)
// removes the virtual audio device this program made and puts the user's output back, even
// where the saved id means nothing to the sound server. A sound server that does not answer at
// that moment (stopped) does not keep the quit waiting for it; the output comes back once it
// answers.
TEST_F(DefaultServices, QuitDuringACastRemovesTheVirtualAudioDevice) {
  testsupport::PrivatePulseServer server({"Speakers", "Headset"});
  KORVIA_REQUIRE_PULSE(server);
  sys::PulseAudioOutputBackend look;
  // No limit of the program's own: a request waits for a stopped server as long as the client
  // library lets it (its own 30 s), well past the quit's wait.
  auto pulse = std::make_shared<sys::PulseAudioOutputBackend>(std::chrono::minutes(5));
  sys::setAudioOutputBackend(pulse);
  for (bool answering : {true, false}) {
    SCOPED_TRACE(answering ? "the sound server answers" : "the sound server is stopped");
    ASSERT_TRUE(look.setDefaultOutputDevice(2));  // Headset
    ASSERT_TRUE(sys::create_virtual_output_device("VozeZuvur"));
    sys::set_output_device_by_name("VozeZuvur");
    ASSERT_EQ(look.defaultSinkName(), "VozeZuvur");
    {
      std::optional<testsupport::HeldPulseServer> held;
      if (!answering) held.emplace(server);
      real.restoreAudioOutput(0);
      if (held) {
        EXPECT_TRUE(held->stopped()) << "the quit waited for the stopped sound server";
      }
    }
    sys::soundServerQueue().sync([] {});
    EXPECT_FALSE(sys::audio_device_exists("VozeZuvur"));
    EXPECT_EQ(look.defaultSinkName(), "Headset");
  }
  sys::setAudioOutputBackend(nullptr);
}

// A run killed during a share left its virtual device as the default output (its guard could
// not start), and the room microphone's source, and the sound server does not answer as the
// next run starts: stopped past the reply limit. The launch goes on; once the server answers,
// the device and the source go, the user's output comes back, and the log says so once.
TEST_F(DefaultServices, WhatAKilledRunLeftGoesOnceTheSoundServerAnswers) {
  testsupport::PrivatePulseServer server({"Speakers", "Headset"});
  KORVIA_REQUIRE_PULSE(server);
  sys::PulseAudioOutputBackend look;
  ASSERT_TRUE(look.setDefaultOutputDevice(2));  // Headset
  {
    const auto guard = sys::AudioOutputGuard::program();
    sys::AudioOutputGuard::setProgram("/nonexistent/korvia-output-guard");
    sys::PulseAudioOutputBackend killedRun;
    ASSERT_TRUE(killedRun.createVirtualOutputDevice("VozeZuvur"));
    ASSERT_TRUE(killedRun.createVirtualInputDevice("KorviaRoomMicrophone",
                                                   "KorviaRoomMicrophoneFeed", "left behind"));
    sys::AudioOutputGuard::setProgram(guard);
  }
  for (const auto& d : look.devices().value_or(std::vector<sys::AudioDevice>{}))
    if (d.name == "VozeZuvur") look.setDefaultOutputDevice(d.id);
  ASSERT_EQ(look.defaultSinkName(), "VozeZuvur");
  std::atomic<int> told{0};
  const auto sink = foundation::addLogSink([&](const foundation::LogRecord& r) {
    if (r.message.find("removed 1 virtual device(s) an earlier run left") != std::string::npos)
      ++told;
  });
  // The program's reply limit is 10 s; a shorter one gives up sooner, and nothing else changes.
  sys::setAudioOutputBackend(
      std::make_shared<sys::PulseAudioOutputBackend>(std::chrono::seconds(1)));
  {
    testsupport::HeldPulseServer held(server);
    real.removeLeftoverAudioDevices();
    EXPECT_TRUE(held.stopped()) << "the launch waited for the stopped sound server";
    // What the launch asked of the stopped server has gone unanswered.
    sys::soundServerQueue().sync([] {});
    ASSERT_TRUE(held.stopped());
  }
  // Looked for again each second of the scheduler's clock; the bound only ends a run that
  // never does.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (look.defaultSinkName() != "Headset" && std::chrono::steady_clock::now() < until) {
    time.advanceSeconds(1);
    sys::soundServerQueue().sync([] {});
  }
  EXPECT_EQ(look.defaultSinkName(), "Headset");
  EXPECT_FALSE(sys::audio_device_exists("VozeZuvur"));
  for (const auto& m : look.modules().value_or(std::vector<sys::PulseAudioOutputBackend::Module>{}))
    EXPECT_EQ(m.argument.find("KorviaRoomMicrophone"), std::string::npos) << m.argument;
  EXPECT_EQ(told, 1);
  foundation::removeLogSink(sink);
  sys::setAudioOutputBackend(nullptr);
}

TEST_F(DefaultServices, TheStreamReceiverEndsWithTheServices) {
  // The services end as the program returns from its main function, before the process-wide
  // objects that the stream receiver's threads call into. Its own namespace keeps the fixed
  // ports from meeting anything else on this machine.
  testsupport::NetNamespacePair net;
  KORVIA_REQUIRE_NETNS(net);
  auto listening = [&](uint16_t port) {
    bool connected = false;
    net.runIn(net.a(), [&] { connected = castrxtest::FakeConnection().connect(port); });
    return connected;
  };
  auto services = std::make_unique<korvia::DefaultAppServices>();
  ASSERT_TRUE(net.runIn(net.a(), [&] { services->startStreamReceiver(); }));
  ASSERT_TRUE(listening(CASTRX_STREAM_PORT)) << "the stream server runs";
  services.reset();
  EXPECT_FALSE(listening(CASTRX_STREAM_PORT)) << "its thread has ended and closed the port";
}

// The machine's interfaces: one Wi-Fi interface, up.
void useOneWifiInterface() {
  krlink::NetInterfaces::setSourceForTesting([] {
    net::NetInterface wlan;
    wlan.name = "wlan0";
    wlan.address = "192.168.5.20";
    wlan.netmask = "255.255.255.0";
    wlan.up = wlan.running = true;
    return net::InterfaceSnapshot({wlan});
  });
}

// The keep-awake lock (a fake logind on a private bus) is held from launch until the
// application ends.
TEST_F(DefaultServices, KeepAwakeIsHeldUntilTheApplicationEnds) {
  using Logind = std::vector<std::tuple<std::string, std::string, std::string, std::string>>;
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  ASSERT_TRUE(buses.startLogind());
  real.beginKeepAwakeActivity("Korvia cast screen");
  real.beginKeepAwakeActivity("Korvia cast screen");  // one lock however often
  sys::PowerAssertions::shared().settle();
  EXPECT_EQ(buses.logindInhibitors(), (Logind{{"idle", "Korvia", "Korvia cast screen", "block"}}));
  foundation::NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
  sys::PowerAssertions::shared().settle();
  EXPECT_TRUE(buses.logindInhibitors().empty());
}

// The system bus stops answering as the application starts. What the launch asks of it (the
// keep-awake lock, the Wi-Fi network's name) is asked off the launching thread, which goes on
// while the bus is still stopped; once the bus answers, the lock is held and the name known.
TEST_F(DefaultServices, TheLaunchNeverWaitsForTheSystemBus) {
  useOneWifiInterface();
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  ASSERT_TRUE(buses.startLogind());
  ASSERT_TRUE(buses.startNetworkManager({"--ssid", "Office 5G"}));
  {
    testsupport::HeldBus held(buses.system);
    real.beginKeepAwakeActivity("Korvia cast screen");
    real.startWifiMonitoring();
    EXPECT_TRUE(held.stopped()) << "the launch waited for the stopped system bus";
  }
  ASSERT_TRUE(foundation::RunLoop::runUntil(
      [] { return krlink::KorviaGlobal::getCurrentSSID() == "Office 5G"; },
      std::chrono::seconds(60)));
  sys::PowerAssertions::shared().settle();
  EXPECT_EQ(buses.logindInhibitors().size(), 1u);
  foundation::NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
  sys::PowerAssertions::shared().settle();
  krlink::NetInterfaces::setSourceForTesting(nullptr);
}

// From the Wi-Fi monitoring on, the network's name is NetworkManager's (a fake on a private
// bus), read on one connection and followed by NetworkManager's signals: however often the pages
// ask (twice a second while they search), the bus sees one connection and one question whether
// NetworkManager runs. The first reading and every change are announced to the pages; without
// NetworkManager the names fall back to what the interfaces say.
TEST_F(DefaultServices, TheWifiNetworksNameComesFromNetworkManager) {
  useOneWifiInterface();
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  ASSERT_TRUE(buses.startNetworkManager({"--ssid", "Office 5G"}));
  auto before = buses.networkManagerCounts();
  ASSERT_TRUE(before);
  std::vector<std::string> announced;
  auto observation = foundation::NotificationCenter::defaultCenter().addObserver(
      krlink::KorviaGlobal::kWifiNetworkDidChangeNotification,
      [&](const foundation::Notification& n) {
        const std::string* interface = n.info<std::string>("interface");
        announced.push_back(interface ? *interface : "?");
      },
      &foundation::DispatchQueue::main());
  real.startWifiMonitoring();
  // The first reading is made on the watch's own thread; before it the pages had no name.
  ASSERT_TRUE(foundation::RunLoop::runUntil(
      [&] {
        return krlink::KorviaGlobal::getCurrentSSID() == "Office 5G" && announced.size() == 1;
      },
      std::chrono::seconds(60)));
  for (int i = 0; i < 70; ++i) {  // 35 s of a searching page
    EXPECT_EQ(krlink::KorviaGlobal::getCurrentSSID(), "Office 5G");
    EXPECT_TRUE(krlink::KorviaGlobal::isConnectWIFI());
  }
  auto after = buses.networkManagerCounts();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->connections - before->connections, 1u);
  EXPECT_EQ(after->nameHasOwner - before->nameHasOwner, 1u);

  ASSERT_TRUE(buses.setWifiName("Home"));
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return announced.size() == 2; },
                                            std::chrono::seconds(60)));
  EXPECT_EQ(announced, (std::vector<std::string>{"wlan0", "wlan0"}));
  EXPECT_EQ(krlink::KorviaGlobal::getCurrentSSID(), "Home");
  buses.stopNetworkManager();
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return announced.size() == 3; },
                                            std::chrono::seconds(60)));
  EXPECT_EQ(krlink::KorviaGlobal::getCurrentSSID(), "Wi-Fi");
  krlink::NetInterfaces::setSourceForTesting(nullptr);
}

}  // namespace
