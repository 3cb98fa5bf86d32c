/*
 * Checks the process-wide state that the link code shares: stored settings, the KorviaGlobal
 * accessors and the list of further cast devices. Sharing values are read through the current
 * connection, so tests that use them install a connection of their own and put the earlier one
 * back at the end. The cast list is a singleton as well, and its tests clear it before and after
 * use. Settings tests run on a FreshDefaults store, which lets them start from absent keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/CastMoreListManager.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/settings.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "support/FreshDefaults.h"

using namespace krlink;
using foundation::UserDefaults;

namespace {

using testsupport::FreshDefaults;

DevicePtr device(std::string ip, std::string name, int64_t fps = 30) {
  auto d = std::make_shared<Device>();
  d->mHostIp = std::move(ip);
  d->mDevicename = std::move(name);
  d->mFps = fps;
  return d;
}

}  // namespace

TEST(Settings, SeedingOnFirstAndLaterRuns) {
  // The settings calls take no store, yet their writes show up in defaults.store, so this object
  // has to stay alive for as long as the test calls them.
  FreshDefaults defaults;
  // First run after installation: both seeds.
  settings::initKeepAspectValue();
  settings::initTouchBackValue();
  EXPECT_EQ(settings::getKeepAspectValue(), 1);
  EXPECT_EQ(settings::getTouchBackValue(), "1");
  // An absent mode reads as 0, just like a stored 0, so only the key lookup proves that neither
  // seed wrote it.
  EXPECT_FALSE(defaults.store->hasKey("kTouchFeedbackMode"));
  EXPECT_EQ(settings::getTouchBackMode(), 0);

  // The user turns both off; a later run seeds only the touch value, and only when absent.
  settings::setKeepAspectValue(0);
  settings::setTouchBackValue("0");
  // The stored "0" has to count as present. A seed that looked for an off value instead of a
  // missing key would turn it back to "1".
  settings::initTouchBackValue();
  EXPECT_EQ(settings::getKeepAspectValue(), 0);
  EXPECT_EQ(settings::getTouchBackValue(), "0");

  settings::setTouchBackMode(1);
  EXPECT_EQ(defaults.store->integerForKey("kTouchFeedbackMode"), 1);
}

TEST(Settings, TouchValueAbsentUntilSeeded) {
  FreshDefaults defaults;
  // Only the touch value can tell "never seeded" from "off"; the aspect value reads 0 for both.
  EXPECT_EQ(settings::getTouchBackValue(), std::nullopt);
  EXPECT_EQ(settings::getKeepAspectValue(), 0);
}

TEST(KorviaGlobalFlags, InitialValues) {
  KorviaGlobal::resetForTesting();
  // The sharing flags read the current connection: a connection of the test's own.
  auto& data = DataManage::sharedDataManage();
  // A failed EXPECT does not leave the test, so the restore at the end is still reached.
  auto before = data.currentConnection();
  data.setCurrentConnection(ReceiverConnection::make(nullptr));
  EXPECT_FALSE(KorviaGlobal::getIsCasting());
  EXPECT_FALSE(KorviaGlobal::getIsPauseCast());
  EXPECT_EQ(KorviaGlobal::getCastSourceType(), 0);
  EXPECT_EQ(KorviaGlobal::getCastWindowID(), 0u);
  EXPECT_EQ(KorviaGlobal::getVirtualDisplayID(), 0u);
  EXPECT_FALSE(KorviaGlobal::getIsCreatedVirtualDisplay());
  EXPECT_EQ(KorviaGlobal::getMacCpuChipBrand(), std::nullopt);
  EXPECT_EQ(KorviaGlobal::getDefaultAudioId(), 0u);
  EXPECT_FALSE(KorviaGlobal::getIsPPTSlideShow());
  EXPECT_FALSE(KorviaGlobal::getIsPlayHostPreviewAudio());
  EXPECT_EQ(KorviaGlobal::getIsHostPreview(), 0);
  EXPECT_FALSE(KorviaGlobal::getIsSupportMasterCon());
  EXPECT_FALSE(KorviaGlobal::getIsAnnotation());
  EXPECT_EQ(KorviaGlobal::getByomState(), 0);
  EXPECT_FALSE(KorviaGlobal::getIsCamExInstalled());
  EXPECT_EQ(KorviaGlobal::getServerType(), 0);
  EXPECT_EQ(KorviaGlobal::getSharedFilePath(), std::nullopt);
  EXPECT_EQ(KorviaGlobal::getLanguage(), std::nullopt);
  EXPECT_FALSE(KorviaGlobal::getIsFirstSearchDevice());
  EXPECT_EQ(KorviaGlobal::getH264Decoder<int>(), nullptr);
  EXPECT_EQ(KorviaGlobal::getTovyAtvVersion(), 0);
  EXPECT_FALSE(KorviaGlobal::getIsWindowReceiver());
  EXPECT_FALSE(KorviaGlobal::getIsConnectByIp());
  EXPECT_FALSE(KorviaGlobal::getIsConnectByPin());
  EXPECT_FALSE(KorviaGlobal::getIsRecasting());
  // These two start true, unlike the other flags checked here, so a reset that merely zeroed
  // everything would fail.
  EXPECT_TRUE(KorviaGlobal::getIsKeepAspectRatio());
  EXPECT_TRUE(KorviaGlobal::getIsCastAutoAccept());
  EXPECT_EQ(KorviaGlobal::getConnectPin(), std::nullopt);
  EXPECT_EQ(KorviaGlobal::getServerDisconnectCastType(), 0);
  data.setCurrentConnection(before);
}

TEST(KorviaGlobalFlags, VirtualDisplayIdIsZeroExtended) {
  auto& data = DataManage::sharedDataManage();
  auto before = data.currentConnection();
  data.setCurrentConnection(ReceiverConnection::make(nullptr));
  // The top bit of the 32-bit id is set on purpose: widened through a signed int it would come
  // back as 0xFFFFFFFFFFFFFFF0.
  KorviaGlobal::setVirtualDisplayID(0xFFFFFFF0u);
  EXPECT_EQ(KorviaGlobal::getVirtualDisplayID(), 0xFFFFFFF0ull);
  data.setCurrentConnection(before);
}

TEST(KorviaGlobalFlags, ModeratorBit) {
  // The flag is bit 20 alone. 0xFFFFF sets the twenty bits below it and must not count, and the
  // INT64_MIN case makes the argument negative, which a "greater than" comparison would get wrong.
  EXPECT_TRUE(KorviaGlobal::isSupportMasterCon(0x100000));
  EXPECT_FALSE(KorviaGlobal::isSupportMasterCon(0xFFFFF));
  EXPECT_TRUE(KorviaGlobal::isSupportMasterCon(INT64_MIN | 0x100000));
}

TEST(KorviaGlobalFlags, CastingSwapsTheStatusImageOnTheMainQueue) {
  auto& data = DataManage::sharedDataManage();
  auto before = data.currentConnection();
  data.setCurrentConnection(ReceiverConnection::make(nullptr));
  // Runs whatever is already queued before the hook goes in, so that no earlier image swap lands
  // in the list.
  foundation::DispatchQueue::main().drain();
  std::vector<std::string> images;
  KorviaGlobal::setStatusItemImageHook([&](const std::string& image) {
    EXPECT_TRUE(foundation::DispatchQueue::main().isMainThread());
    images.push_back(image);
  });
  KorviaGlobal::setIsCasting(true);
  KorviaGlobal::setIsCasting(true);
  EXPECT_TRUE(images.empty());  // not before the main queue runs
  KorviaGlobal::setIsCasting(false);
  foundation::DispatchQueue::main().drain();
  // Setting the same value again still queues a swap, hence two active images. Each job keeps the
  // image chosen at its call: the flag is already false when the queue runs, yet the first two are
  // still active.
  EXPECT_EQ(images, (std::vector<std::string>{"icon_Korvia_active", "icon_Korvia_active",
                                              "icon_Korvia_normal"}));
  EXPECT_FALSE(KorviaGlobal::getIsCasting());
  // The hook holds a reference to the local vector, so it must be removed before the test returns.
  KorviaGlobal::setStatusItemImageHook(nullptr);
  data.setCurrentConnection(before);
}

TEST(CastMoreList, Operations) {
  auto& list = CastMoreListManager::getInstance();
  list.clearDevsList();

  auto a = device("10.0.0.2", "A", 30);
  list.addDevice(a);
  list.addDevice(device("10.0.0.3", "B"));
  EXPECT_EQ(list.getCastMoreIpList(), (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));

  // The entry is a copy: the owner's later change does not reach it...
  a->mFps = 60;
  a->pwd = "changed";
  EXPECT_EQ(list.findDeviceByIp("10.0.0.2")->mFps, 30);
  // ...until the owner adds the record again, which updates the listed fields only.
  list.addDevice(a);
  ASSERT_EQ(list.castMoreDevListArray().size(), 2u);
  EXPECT_EQ(list.findDeviceByIp("10.0.0.2")->mFps, 60);
  // The password was changed before the second add but stays empty in the entry, while the fps
  // went from 30 to 60.
  EXPECT_EQ(list.findDeviceByIp("10.0.0.2")->pwd, "");
  EXPECT_NE(list.findDeviceByIp("10.0.0.2"), a);

  list.removeDevice("10.9.9.9");
  EXPECT_EQ(list.castMoreDevListArray().size(), 2u);
  list.removeDevice("10.0.0.2");
  EXPECT_EQ(list.getCastMoreIpList(), (std::vector<std::string>{"10.0.0.3"}));
  EXPECT_EQ(list.findDeviceByIp("10.0.0.2"), nullptr);
  EXPECT_EQ(list.findDeviceByDev(nullptr), nullptr);
  list.modifyDevice(device("10.0.0.2", "gone"));  // not listed: nothing happens
  EXPECT_EQ(list.castMoreDevListArray().size(), 1u);

  list.clearDevsList();
  EXPECT_TRUE(list.getCastMoreIpList().empty());
}

TEST(CastMoreList, ExclusiveHolderIsNotCopied) {
  auto& list = CastMoreListManager::getInstance();
  list.clearDevsList();
  auto d = device("10.0.0.5", "X");
  d->exclusiveType = 2;
  list.addDevice(d);
  // The owner's record holds 2 and the entry reads 0, so a first add leaves this field out too.
  EXPECT_EQ(list.findDeviceByIp("10.0.0.5")->exclusiveType, 0u);
  list.clearDevsList();
}
