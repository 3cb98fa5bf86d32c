#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/Device.h"
#include "link/KRAnalysisData.h"
#include "link/SearchMessage.h"
#include "platform/foundation/Scheduler.h"
#include "platform/net/AsyncUdpSocket.h"

namespace krlink {

// Finds receivers: broadcasts the search datagram on UDP 48689, caches the replies and reports
// the fresh ones, sorted by name, to one list callback with a status:
//   0 the list has receivers, 1 it is empty and there is no network, 2 it is empty with one.
//
// Queries go out every 0.6 s until the first reply arrives (a search datagram heard back is no
// reply), then every 5 s; lists are
// reported every 0.6 s until the third report after that, then every 5 s. A reply is fresh for
// 16 s. Everything runs on the main queue.
class KRDeviceCommand : public net::AsyncUdpSocketDelegate {
 public:
  using DeviceListCallback = std::function<void(const std::vector<DevicePtr>& list, int status)>;

  struct Options {
    std::string bindAddress = "0.0.0.0";
    uint16_t port = SearchMessage::kPort;  // bound locally and sent to
    // Whether this machine has a network; asked when a list comes out empty.
    std::function<bool()> isConnectWIFI;  // default: KorviaGlobal::isConnectWIFI
  };

  static constexpr double kStartInterval = 0.6;
  static constexpr double kSteadyInterval = 5.0;
  static constexpr double kFreshSeconds = 16.0;

  // The process's one instance; its socket opens on first use.
  static KRDeviceCommand& sharedKRDeviceCommand();

  // Tests make their own instance (inside their network namespace); the program uses the shared
  // one. Opens the UDP socket on the calling thread.
  explicit KRDeviceCommand(Options options);
  ~KRDeviceCommand() override;
  KRDeviceCommand(const KRDeviceCommand&) = delete;
  KRDeviceCommand& operator=(const KRDeviceCommand&) = delete;

  // Starts or restarts discovery. A callback replaces the previous one; none keeps it.
  void getDeviceList(DeviceListCallback callback = nullptr);
  void stopGetDeviceList();

  // State, for diagnosis and tests.
  double queryInterval() const { return getDevlistTimer_; }
  double analysisInterval() const { return analysisDataTimer_; }
  bool isRunning() const { return findDevTimer_ != nullptr; }
  size_t cachedReplies() const { return dataAry_.size(); }
  uint64_t datagramsReceived() const { return datagramsReceived_; }

  // net::AsyncUdpSocketDelegate
  void didNotSend(net::AsyncUdpSocket& socket, int64_t tag,
                  const foundation::Error& error) override;
  void didReceive(net::AsyncUdpSocket& socket, const std::vector<uint8_t>& data,
                  const std::string& fromHost, uint16_t fromPort) override;
  void didClose(net::AsyncUdpSocket& socket,
                const std::optional<foundation::Error>& error) override;

 private:
  struct CacheEntry {
    std::string ip;
    double reciveTime;  // seconds since 1970
    std::string sevInfo;
  };

  void sendFindDevCmd();
  void analysisData();
  std::vector<ReplyEntry> reflushALldevice();
  std::vector<DevicePtr> freshList();
  void dataAryAddData(const std::string& ip, std::string bytes);
  bool initUdpsocket();
  void closeUdpsocket();
  void monitoringPort();
  void addFindDevTimer();
  void removeFindDevTimer();
  void addAnalysisDataTimer();
  void removeAnalysisDataTimer();
  bool wifiConnected() const;

  Options options_;
  std::shared_ptr<net::AsyncUdpSocket> udpSocket_;
  int64_t udpCommand_ = 0;
  std::vector<CacheEntry> dataAry_;
  DeviceListCallback deviceListCb_;
  std::shared_ptr<foundation::Timer> findDevTimer_;
  std::shared_ptr<foundation::Timer> timer_;
  double getDevlistTimer_ = kStartInterval;
  double analysisDataTimer_ = kStartInterval;
  int64_t analydevTimers_ = 0;
  bool isBindPort_ = false;
  bool bindPortSuc_ = false;
  uint64_t datagramsReceived_ = 0;
};

}  // namespace krlink
