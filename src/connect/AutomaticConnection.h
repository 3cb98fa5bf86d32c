#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "connect/ConnectFlow.h"
#include "link/Device.h"

namespace korvia {

// Connects by itself once per launch, on the first discovery result: a pinned receiver is
// dialled at its stored address, then at the address the ARP table gives for its hardware
// address, then by a match in the list (each stage once); without a pin, a network whose only
// receiver sits at ".1" is connected at once. Every attempt goes through the connect flow (and
// its lock-out). A user-started attempt, or a channel that cannot even start, ends the
// sequence. Main thread only.
class AutomaticConnection : public AutoConnectListener {
 public:
  struct Environment {
    std::filesystem::path arpTable = "/proc/net/arp";
    // The list page's receivers as shown now.
    std::function<std::vector<krlink::DevicePtr>()> deviceList;
    // The single-receiver rule connects as a click on the row would.
    std::function<void(const krlink::DevicePtr&)> connectListed;
  };
  enum class Stage { Idle = 0, StoredAddress = 1, AddressFromMac = 2, ListMatch = 3 };

  AutomaticConnection(ConnectFlow& flow, Environment environment);
  ~AutomaticConnection() override;

  void oneDeviceAutoConnect();
  void pinnedDeviceAutoConnect();
  void pinnedAutoConnectTryNextStep();
  void finishPinnedAutoConnect();

  bool isPinnedAutoConnecting() const { return running_; }
  Stage stage() const { return stage_; }
  const std::string& lastTriedAddress() const { return lastIP_; }

  // AutoConnectListener
  void autoConnectStepFailed() override;
  void autoConnectChannelConnected() override;
  void autoConnectSuperseded() override;
  void autoConnectAbandoned() override;

 private:
  ConnectFlow& flow_;
  Environment env_;
  bool running_ = false;
  Stage stage_ = Stage::Idle;
  std::string lastIP_;
};

}  // namespace korvia
