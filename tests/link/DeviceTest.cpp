/*
 * Checks the device record, the decoding of its feature word and the shared holder of the
 * connected device. Copying is tested with a record whose fields all differ from a new one's,
 * decoding with a table of words and the flags expected from them. DataManage is one object for
 * the whole process, so a test that puts a device there takes it out again.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "link/DataManage.h"
#include "link/Device.h"
#include "link/DeviceFeatures.h"

using namespace krlink;

namespace {

// Every field set to a value different from a new record's.
Device filledDevice() {
  // A field added to Device needs a line here with a value other than its default; otherwise a
  // copy() that forgets it would still compare equal.
  Device d;
  d.mDevicename = "Room 4";
  d.mHostIp = "10.1.2.3";
  d.mDeviceMac = "AABBCCDDEEFF";
  d.mPort = 8121;
  d.mServer_features = 0x300101;
  d.mFps = 60;
  d.mUnReg = true;
  d.mAudioPort = 7000;
  d.isConnect = true;
  d.haveHostModel = true;
  d.isPro = true;
  d.serverType = 1;
  d.tvmirIsSream = true;
  d.pwd = "secret";
  d.unnSupportMirror = true;
  d.serverRotation = 90;
  d.unSupportBYom = true;
  d.isSelectToCastMore = true;
  d.rxType = 1;
  d.heart_beatPort = 57395;
  d.hardCodeState = 1;
  d.mirrorControl = 3;
  d.sendfileModel = 2;
  d.multiScreenModel = 4;
  d.castStatus = 5;
  d.mirrorModel = 6;
  d.reciveSevInfo = true;
  d.veskoSafetyVer = true;
  d.waitStaus = 1;
  d.complexNetworkSupport = true;
  d.tvMirrorCrossNetworkMode = true;
  d.isCrossNetworkMode = true;
  d.serverPlatform = "android";
  d.exclusiveType = 2;
  return d;
}

}  // namespace

TEST(Device, NewRecordIsEmpty) {
  Device d;
  EXPECT_TRUE(d.mDevicename.empty());
  EXPECT_EQ(d.mPort, 0);
  EXPECT_FALSE(d.isConnect);
  EXPECT_EQ(d.exclusiveType, 0u);
}

TEST(Device, CopyKeepsEverythingButTheExclusiveHolder) {
  Device original = filledDevice();
  auto copy = original.copy();
  EXPECT_EQ(copy->exclusiveType, 0u);
  // The copy starts with no holder, so the value is put back to keep this one intended difference
  // from failing the comparison of the whole record.
  copy->exclusiveType = original.exclusiveType;
  EXPECT_EQ(*copy, original);

  // Strings are the copy's own: changing the original leaves the copy alone.
  original.mDevicename = "Renamed";
  EXPECT_EQ(copy->mDevicename, "Room 4");
}

TEST(DeviceFeatures, DecodeAtConnect) {
  struct Case {
    const char* what;
    int64_t features;
    bool mirrorFlagBefore;
    bool unsupportedMirror;
    bool moderator;
    int64_t heartBeatPort;
    bool pro;
    uint64_t serverType;
    bool streamPreview;
  };
  // In these rows pro follows 0x100 and moderator follows 0x100000. The last word is -2, with
  // every bit but bit 0 set: its other flags are decoded, but the clear bit 0 does not mark
  // mirroring unsupported because the word is negative.
  const Case cases[] = {
      {"no word leaves mirroring unknown", 0, false, false, false, 0, false, 0, false},
      {"bit 0 clear", 0x100, false, true, false, 0, true, 0, false},
      {"bit 0 set", 0x101, false, false, false, 0, true, 0, false},
      {"once unsupported, stays so", 0x101, true, true, false, 0, true, 0, false},
      {"moderator", 0x100101, false, false, true, 57395, true, 0, false},
      {"windows receiver with stream preview", 0x200201, false, false, false, 0, false, 1, true},
      {"negative word is not decoded for mirroring", -1 & ~1LL, false, false, true, 57395, true, 1,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device d;
    // Set beforehand to show that decoding can raise this flag but does not lower it: 0x101 has
    // bit 0 set, and a true flag still stays true.
    d.unnSupportMirror = c.mirrorFlagBefore;
    DeviceFeatures::applyAtConnect(d, c.features);
    EXPECT_EQ(d.mServer_features, c.features);
    EXPECT_EQ(d.unnSupportMirror, c.unsupportedMirror);
    EXPECT_EQ(d.haveHostModel, c.moderator);
    EXPECT_EQ(d.heart_beatPort, c.heartBeatPort);
    EXPECT_EQ(d.isPro, c.pro);
    EXPECT_EQ(d.serverType, c.serverType);
    EXPECT_EQ(d.tvmirIsSream, c.streamPreview);
  }
}

TEST(DeviceFeatures, ModeratorPortIsNotClearedByALaterWordWithoutIt) {
  Device d;
  d.heart_beatPort = 57395;
  // 0x101 lacks the moderator bit, so haveHostModel is false while the port keeps its earlier
  // value. The table above expects 0 for such words because its records start at 0.
  DeviceFeatures::applyAtConnect(d, 0x101);
  EXPECT_FALSE(d.haveHostModel);
  EXPECT_EQ(d.heart_beatPort, 57395);
}

TEST(DataManage, OneInstanceAcrossThreads) {
  std::vector<DataManage*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own slot of a vector sized in advance, so no lock is needed; the
    // slots are read after the joins.
    threads.emplace_back([&seen, i] { seen[i] = &DataManage::sharedDataManage(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<DataManage*>(seen.begin(), seen.end()).size(), 1u);
}

TEST(DataManage, HoldsTheConnectedObjectItself) {
  auto& dm = DataManage::sharedDataManage();
  auto device = std::make_shared<Device>();
  dm.setCurConnectDevice(device);
  // Changed after the device was handed over, so the 30 read back below shows that the object is
  // shared and not copied.
  device->mFps = 30;
  EXPECT_EQ(dm.curConnectDevice(), device);
  EXPECT_EQ(dm.curConnectDevice()->mFps, 30);
  dm.setCurConnectDevice(nullptr);
  EXPECT_EQ(dm.curConnectDevice(), nullptr);
  EXPECT_EQ(dm.lastSendStopMirTime(), 0);
}
