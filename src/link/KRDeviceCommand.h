#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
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
#include "platform/net/UdpReaderSocket.h"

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
// like, so the main thread never sees a datagram: a thread of the socket's own reads them in
// batches (the socket asks for a large receive buffer) and takes each into the reply table at
// once, parsing a reply only when it is stored. Reading never waits, so a receiver's reply is
// not lost behind a flood that fills the system's buffer.
//
// The table holds at most kMaxReceivers senders, and a sender's replies are taken at most one
// per kMinReplyGap (the rest only count). A receiver answers each search once, a flood sends far
// more: a sender that has sent more than kNoisyRate datagrams a second is noisy, and is never
// let in while the table is full. A sender's first reply within kAnswerWindow of a search of
// ours answers it. A full table takes every new sender that is not noisy, and makes room by
// dropping the noisiest sender, or when none is noisy the one whose last answer is oldest
// (senders that never answered first); of those that last answered the same search, the one
// that answered fewer of the last kStandingSearches, then the one that answered slower, then the
// one heard from least recently. A dropped sender's rate and answers are remembered for when it
// comes back. So senders that only say they are there, however quietly and however many, never
// keep out a new one, and a receiver that answers our searches outlasts them: to push it out, a
// flood would need more answer-shaped senders within one search's window than the table has
// places. The main thread reads the table once per report:
// however many datagrams came in between, it gets one list of at most kMaxReceivers records.
// Timers, the socket's life and the callbacks stay on the main queue.
//
// Several parts search at once (the receiver list page, and while connected the picker of
// further receivers), each under a name of its own: each gets every report with its own
// callback, and stopping ends only its own search. Discovery (timers, socket, port, cache) runs
// while anyone searches and stops with the last, so one part's stop never silences another's.
class KRDeviceCommand {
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
  // A receiver answers a search within milliseconds; a slow network still within this.
  static constexpr double kAnswerWindow = 1.0;
  static constexpr int kStandingSearches = 8;
  // Room for a few seconds of a flood's datagrams while the reading thread waits for a core.
  static constexpr int kReceiveBufferBytes = 4 << 20;

  // What the intake did with the datagrams it got.
  struct IntakeStats {
    uint64_t taken = 0;        // replies stored in the table
    uint64_t rateLimited = 0;  // from a sender that had one taken less than kMinReplyGap before
    uint64_t tableFull = 0;    // from a noisy new sender while the table was full
    uint64_t evicted = 0;      // senders dropped to make room for a new one
  };

  // The process's one instance; its socket opens on first use.
  static KRDeviceCommand& sharedKRDeviceCommand();

  // Tests make their own instance (inside their network namespace); the program uses the shared
  // one. Opens the UDP socket on the calling thread.
  explicit KRDeviceCommand(Options options);
  ~KRDeviceCommand();
  KRDeviceCommand(const KRDeviceCommand&) = delete;
  KRDeviceCommand& operator=(const KRDeviceCommand&) = delete;

  // Starts or restarts discovery for one searcher. A callback replaces that searcher's previous
  // one; none keeps it (also across stops). The report of what is already known goes to this
  // searcher alone; the others get the regular ones.
  void getDeviceList(const std::string& searcher, DeviceListCallback callback);
  // Ends one searcher's search; discovery stops when nobody searches any more.
  void stopGetDeviceList(const std::string& searcher);
  // The same for the one searcher of a caller that has no name for it.
  void getDeviceList(DeviceListCallback callback = nullptr);
  // Ends every search.
  void stopGetDeviceList();

  // State, for diagnosis and tests.
  double queryInterval() const { return getDevlistTimer_; }
  double analysisInterval() const { return analysisDataTimer_; }
  bool isRunning() const { return findDevTimer_ != nullptr; }
  size_t cachedReplies() const;
  // Counted once the datagram has been taken in (or refused).
  uint64_t datagramsReceived() const { return datagramsReceived_; }
  IntakeStats intakeStats() const;
  // Searches sent since this object was made.
  uint64_t searchesSent() const;
  // The receive buffer the system granted the socket (0 without one).
  int receiveBufferSize() const;

  // A datagram from the network, on the socket's thread (or a test's). The address and port are
  // in host byte order; the string form is the dotted address.
  void didReceive(std::span<const uint8_t> data, uint32_t fromAddress, uint16_t fromPort);
  void didReceive(const std::vector<uint8_t>& data, const std::string& fromHost, uint16_t fromPort);

 private:
  // The searches a sender answered: bit k set when it answered the search numbered
  // `through` - k (searches are numbered from 1); `delay`, how long after that search its last
  // answer came.
  struct Answers {
    uint8_t bits = 0;
    uint64_t through = 0;
    double delay = 0;
  };
  struct CacheEntry {
    uint32_t address;
    std::string ip;
    double reciveTime;  // seconds since 1970
    std::string sevInfo;
    DevicePtr device;        // parsed when the bytes arrived; null when they list no receiver
    double takenAt;          // seconds on the monotonic clock, for the per-sender rate
    double firstSeen;        // seconds on the monotonic clock
    uint64_t datagrams = 1;  // from this sender since firstSeen, taken or not
    Answers answers;
  };
  struct Outsider {
    double firstSeen;
    uint64_t datagrams;
    Answers answers;
  };

  struct Searcher {
    DeviceListCallback callback;
    bool searching = false;
  };
  // Discovery stopped: timers, port and cache.
  void stopDiscovery();
  // Gives (list, status) to every searcher still searching when its turn comes (a callback may
  // stop another searcher: that one gets nothing more).
  void report(const std::vector<DevicePtr>& list, int status);

  void sendFindDevCmd();
  void analysisData();
  // The fresh entries' records, as new copies in table order; stale entries leave the table.
  std::vector<DevicePtr> reflushALldevice();
  std::vector<DevicePtr> freshList();
  // With the table's lock held.
  void dataAryAddData(uint32_t address, std::string_view bytes, double now);
  void noteAnswerLocked(Answers& a, double now) const;
  int standingLocked(const Answers& a) const;
  void dropStaleLocked(double now);
  // Drops the sender a new one should replace; false when the table is empty.
  bool evictLocked(double now);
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
  // Main-queue tasks the reading thread posts check this is still alive.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::unique_ptr<net::UdpReaderSocket> udpSocket_;
  std::atomic<int64_t> udpCommand_{0};
  // By name; kept across stops, as each keeps its callback.
  std::map<std::string, Searcher> searchers_;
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
  std::atomic<int> receiveBuffer_{0};

  // The reply table, shared by the reading thread and the main queue.
  mutable std::mutex tableMutex_;
  std::vector<CacheEntry> dataAry_;
  std::unordered_map<uint32_t, size_t> indexByAddress_;
  std::unordered_map<uint32_t, Outsider> outsiders_;  // senders refused or dropped
  double lastStaleSweep_ = 0;
  // Searches sent since this object was made, and when the last one went out (monotonic).
  uint64_t searches_ = 0;
  double lastSearchAt_ = 0;
  IntakeStats stats_;
  foundation::PeerWarningLimiter replyWarnings_;
};

}  // namespace krlink
