#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "link/Device.h"
#include "link/KRAnalysisData.h"
#include "link/SearchMessage.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PeerWarningLimiter.h"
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
// 16 s.
//
// Anyone on the network can send replies, as fast and from as many (spoofed) addresses as they
// like, so the main thread never sees a datagram: the socket delivers on the serial intake queue
// "com.korvia.discovery.intake", which takes each reply into the reply table and parses it there,
// once. The table holds at most kMaxReceivers senders, and a sender's replies are taken at most
// one per kMinReplyGap (the rest only count). A receiver answers each search once, a flood sends
// far more: a sender that has sent more than kNoisyRate datagrams a second is noisy. A full table
// takes a new sender only when that sender is quiet (senders kept out are counted, up to
// kMaxOutsiders of them) and one it holds is noisy, which then makes room. So a receiver that is
// new, or that was aged out while a flood drowned its replies, gets its place back from a
// flooding sender, and flooding senders do not push each other out. The main thread reads the table
// once per report: however many datagrams came in between, it gets one list of at most
// kMaxReceivers records. Timers, the socket's life and the callback stay on the main queue.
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
  // More receivers than one network has; bounds what a flood of spoofed senders can hold.
  static constexpr size_t kMaxReceivers = 256;
  // A receiver answers each search once; replies closer together than this are only counted.
  static constexpr double kMinReplyGap = 0.5;
  static constexpr double kNoisyRate = 0.5;
  static constexpr size_t kMaxOutsiders = 4096;
  // Datagrams waiting for the intake at most; past that the system's buffer drops what comes.
  static constexpr size_t kMaxPendingDatagrams = 256;

  // What the intake did with the datagrams it got.
  struct IntakeStats {
    uint64_t taken = 0;        // replies stored in the table
    uint64_t rateLimited = 0;  // from a sender that had one taken less than kMinReplyGap before
    uint64_t tableFull = 0;    // from a new sender while the table was full of quiet ones
    uint64_t evicted = 0;      // noisy senders dropped to make room for a new one
  };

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
  size_t cachedReplies() const;
  // Counted on the intake queue, once the datagram has been taken in (or refused).
  uint64_t datagramsReceived() const { return datagramsReceived_; }
  IntakeStats intakeStats() const;

  // net::AsyncUdpSocketDelegate, on the intake queue (didReceive may be called from any thread).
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
    DevicePtr device;        // parsed when the bytes arrived; null when they list no receiver
    double takenAt;          // seconds on the monotonic clock, for the per-sender rate
    double firstSeen;        // seconds on the monotonic clock
    uint64_t datagrams = 1;  // from this sender since firstSeen, taken or not
  };
  struct Outsider {
    double firstSeen;
    uint64_t datagrams;
  };

  void sendFindDevCmd();
  void analysisData();
  // The fresh entries' records, as new copies in table order; stale entries leave the table.
  std::vector<DevicePtr> reflushALldevice();
  std::vector<DevicePtr> freshList();
  // Intake queue (or a test thread), with the table's lock held.
  void dataAryAddData(const std::string& ip, std::string_view bytes, double now);
  void dropStaleLocked(double now);
  // Drops the noisiest sender when it is noisy enough; whether there is room now.
  bool evictNoisiestLocked(double now);
  void clearCache();
  // Main queue: the first reply since a (re)start has switched the query interval.
  void queryIntervalSwitched();
  bool initUdpsocket();
  void closeUdpsocket();
  void monitoringPort();
  void addFindDevTimer();
  void removeFindDevTimer();
  void addAnalysisDataTimer();
  void removeAnalysisDataTimer();
  bool wifiConnected() const;

  Options options_;
  std::shared_ptr<foundation::DispatchQueue> intakeQueue_;
  // Main-queue tasks the intake posts check this is still alive.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::shared_ptr<net::AsyncUdpSocket> udpSocket_;
  std::atomic<int64_t> udpCommand_{0};
  DeviceListCallback deviceListCb_;
  std::shared_ptr<foundation::Timer> findDevTimer_;
  double findDevTimerPeriod_ = 0;  // of the running query timer
  std::shared_ptr<foundation::Timer> timer_;
  // Set to 5 s by the intake on the first reply; the main queue then restarts the query timer.
  std::atomic<double> getDevlistTimer_{kStartInterval};
  double analysisDataTimer_ = kStartInterval;
  int64_t analydevTimers_ = 0;
  bool isBindPort_ = false;
  bool bindPortSuc_ = false;
  std::atomic<uint64_t> datagramsReceived_{0};

  // The reply table, shared by the intake and the main queue.
  mutable std::mutex tableMutex_;
  std::vector<CacheEntry> dataAry_;
  std::unordered_map<std::string, size_t> indexByIp_;
  std::unordered_map<std::string, Outsider> outsiders_;  // senders a full table kept out
  double lastStaleSweep_ = 0;
  IntakeStats stats_;
  foundation::PeerWarningLimiter replyWarnings_;
};

}  // namespace krlink
