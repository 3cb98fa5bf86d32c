#include "shell/app/DefaultAppServices.h"

#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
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

}  // namespace
