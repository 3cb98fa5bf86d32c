#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace krlink {

// One receiver. Discovery creates one per reply; the connect flow completes the chosen one and
// stores it as the current receiver, which every subsystem then reads and updates.
//
// The record is shared by reference (std::shared_ptr<Device>). It is written on the main thread;
// code on other threads takes a copy() as a snapshot instead of reading the shared record.
class Device {
 public:
  Device() = default;

  // A new record with every field copied except exclusiveType, which stays 0: the exclusive
  // casting holder belongs to the live session, not to a stored or listed copy.
  std::shared_ptr<Device> copy() const;

  bool operator==(const Device&) const = default;

  std::string mDevicename;  // sort key of the receiver list
  std::string mHostIp;      // dotted IPv4
  std::string mDeviceMac;
  int64_t mPort = 0;
  int64_t mServer_features = 0;  // feature bits, see DeviceFeatures.h
  int64_t mFps = 0;
  bool mUnReg = false;
  int64_t mAudioPort = 0;
  bool isConnect = false;
  bool haveHostModel = false;
  bool isPro = false;
  uint64_t serverType = 0;
  bool tvmirIsSream = false;
  std::string pwd;
  bool unnSupportMirror = false;
  int64_t serverRotation = 0;
  bool unSupportBYom = false;
  bool isSelectToCastMore = false;
  int64_t rxType = 0;
  int64_t heart_beatPort = 0;
  int32_t hardCodeState = 0;
  int64_t mirrorControl = 0;
  int32_t sendfileModel = 0;
  int32_t multiScreenModel = 0;
  int32_t castStatus = 0;
  int32_t mirrorModel = 0;
  bool reciveSevInfo = false;
  bool veskoSafetyVer = false;
  int32_t waitStaus = 0;
  // The JSON channel is open and the receiver has not told its state yet (its first heartbeat
  // reply): until then sendfileModel, mirrorModel, castStatus and exclusiveType are our zeros,
  // not its rules. Set by the session that opens the channel, cleared by that reply.
  bool stateAwaited = false;
  bool complexNetworkSupport = false;
  bool tvMirrorCrossNetworkMode = false;
  bool isCrossNetworkMode = false;
  std::string serverPlatform;
  uint64_t exclusiveType = 0;  // 0 none, 1 this sender, 2 another device
};

using DevicePtr = std::shared_ptr<Device>;

}  // namespace krlink
