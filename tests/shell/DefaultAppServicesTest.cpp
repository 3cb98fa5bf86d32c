#include "shell/app/DefaultAppServices.h"

#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/system/AudioOutputDevices.h"
#include "platform/system/PulseAudioOutputBackend.h"
#include "support/PrivatePulseServer.h"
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
// where the saved id means nothing to the sound server.
TEST_F(DefaultServices, QuitDuringACastRemovesTheVirtualAudioDevice) {
  testsupport::PrivatePulseServer server({"Speakers", "Headset"});
  if (!server.ready()) GTEST_SKIP() << "pulseaudio is not available here";
  auto pulse = std::make_shared<sys::PulseAudioOutputBackend>();
  ASSERT_TRUE(pulse->setDefaultOutputDevice(2));  // Headset
  sys::setAudioOutputBackend(pulse);
  ASSERT_TRUE(sys::create_virtual_output_device("VozeZuvur"));
  sys::set_output_device_by_name("VozeZuvur");
  ASSERT_EQ(pulse->defaultSinkName(), "VozeZuvur");

  real.restoreAudioOutput(0);
  EXPECT_FALSE(sys::audio_device_exists("VozeZuvur"));
  EXPECT_EQ(pulse->defaultSinkName(), "Headset");
  sys::setAudioOutputBackend(nullptr);
}

}  // namespace
