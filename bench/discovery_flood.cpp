// What a flood from the local network does to the window and to the receiver list: the main
// thread's longest stall, the memory the process keeps, and whether the one real receiver stays
// listed, while
//   S  300 spoofed senders squat the list: each answers once every 3.3 s, from before Korvia
//      searches until 60 s after; the receiver misses the first search (the squatters' replies
//      have set the 5 s cadence by the next one, when the list is full),
//   A  2,000 spoofed senders answer discovery as fast as the machine can send,
//   B  the same 2,000 senders answer once a second each,
//   C  the audio input port (127.0.0.1:51066, the cast audio input) gets datagrams at full rate,
//   D  A and C at once,
//   E  A for 120 s,
// each followed by a calm spell of 5 s. The receiver answers every search (but S's first);
// "lost" counts the list reports of a phase that missed it after its first answer (and one
// report period for that answer to be listed).
//
//   discovery_flood [seconds per flood A-D]      (default 30)
//
// The discovery engine, the receiver list page (Qt, offscreen) and the audio input run as in
// the application. A probe thread posts a task to the main queue every 10 ms: a stall is the
// time from posting to running. Memory is the resident size, against the idle figure taken
// after the squat. Targets: every stall under 100 ms, memory within 50 MB of idle, the receiver
// listed throughout.
//
// Needs root: the program moves into a network namespace of its own before anything else, so
// every datagram (the spoofed senders use 127.x addresses) stays inside it.

#include <arpa/inet.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QMainWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StallProbe.h"
#include "cast/audio/KRAudioUdpServer.h"
#include "connect/SearchDeviceViewController.h"
#include "connect/ShowDeviceViewController.h"
#include "link/DataManage.h"
#include "link/KRDeviceCommand.h"
#include "link/store/KRObjectDatabase.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/QtMainQueue.h"
#include "shell/KorviaGlobalUI.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kSender = "127.0.0.1";    // this program's discovery socket
constexpr const char* kReceiver = "127.0.0.2";  // the one real receiver
constexpr uint16_t kDiscoveryPort = 48689;
constexpr uint16_t kAudioPort = 51066;
constexpr int kSpoofed = 2000;
constexpr int kSquatters = 300;
constexpr auto kSquatInterval = std::chrono::microseconds(3'333'333);  // 0.3 replies/s
constexpr auto kSquatLength = std::chrono::seconds(60);
constexpr auto kLongFlood = std::chrono::seconds(120);

bool enterOwnNetworkNamespace(std::string* why) {
  if (::unshare(CLONE_NEWNET) != 0) {
    *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) + " (needs root)";
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  if (!up) *why = std::string("cannot bring lo up: ") + std::strerror(errno);
  return up;
}

double residentMB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

sockaddr_in address(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

int boundSocket(const std::string& ip, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  auto a = address(ip, port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The receiver: answers every search on 127.0.0.2:48689, as a receiver on the network would
// (but the first, when told to miss it).
class Receiver {
 public:
  explicit Receiver(bool missFirst)
      : fd_(boundSocket(kReceiver, kDiscoveryPort)), skip_(missFirst) {
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { run(); });
  }
  ~Receiver() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  void run() {
    const std::string reply = "KR:Meeting room:8121:x:x:100301:3c";
    char buf[2048];
    while (!stop_) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      if (skip_) {
        skip_ = false;
        continue;
      }
      if (firstAnswer_.load() == Clock::time_point{}) firstAnswer_ = Clock::now();
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

 public:
  // When it first answered (the epoch until then).
  Clock::time_point firstAnswer() const { return firstAnswer_; }

 private:
  int fd_;
  bool skip_;
  std::atomic<Clock::time_point> firstAnswer_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Spoofed senders, <prefix>x.y, one socket each, spread over two threads.
class Flood {
 public:
  // perSenderInterval 0: as fast as the machine sends; else each sender once per interval, the
  // senders spread evenly over it.
  Flood(Clock::duration length, Clock::duration perSenderInterval, int senders = kSpoofed,
        const std::string& prefix = "127.10.") {
    for (int t = 0; t < 2; ++t) {
      threads_.emplace_back([this, t, length, perSenderInterval, senders, prefix] {
        std::vector<int> fds;
        for (int i = t; i < senders; i += 2) {
          std::string ip = prefix + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
          int fd = boundSocket(ip, 0);
          if (fd >= 0) fds.push_back(fd);
        }
        auto to = address(kSender, kDiscoveryPort);
        auto end = Clock::now() + length;
        auto round = Clock::now();
        uint64_t sent = 0;
        while (Clock::now() < end) {
          for (size_t k = 0; k < fds.size() && Clock::now() < end; ++k) {
            if (perSenderInterval.count() > 0) {
              std::this_thread::sleep_until(round + perSenderInterval * k / fds.size());
            }
            std::string reply = "KR:Spoofed " + std::to_string(k * 2 + t) + ":8121:x:x:zz:1e";
            sent += ::sendto(fds[k], reply.data(), reply.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
          }
          if (perSenderInterval.count() > 0) {
            round += perSenderInterval;
            std::this_thread::sleep_until(std::min(round, end));
          }
        }
        sent_ += sent;
        for (int fd : fds) ::close(fd);
      });
    }
  }
  uint64_t join() {
    for (auto& t : threads_) t.join();
    return sent_;
  }

 private:
  std::vector<std::thread> threads_;
  std::atomic<uint64_t> sent_{0};
};

// Float stereo datagrams into the audio input, as fast as the machine sends.
class AudioFlood {
 public:
  explicit AudioFlood(Clock::duration length) {
    thread_ = std::thread([this, length] {
      int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      auto to = address(kSender, kAudioPort);
      std::vector<char> datagram(1024, 0);
      auto end = Clock::now() + length;
      uint64_t sent = 0;
      while (Clock::now() < end) {
        sent += ::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
      }
      ::close(fd);
      sent_ = sent;
    });
  }
  uint64_t join() {
    thread_.join();
    return sent_;
  }

 private:
  std::thread thread_;
  std::atomic<uint64_t> sent_{0};
};

// Every list report: when, and whether it named the receiver.
struct ListWatch {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, bool>> reports;
  std::atomic<size_t> longestList{0};

  void add(bool listed, size_t length) {
    std::lock_guard lock(mutex);
    reports.emplace_back(Clock::now(), listed);
    longestList = std::max(longestList.load(), length);
  }
  // Reports in [from, to) that missed the receiver, and how many there were.
  std::pair<int, int> missing(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mutex);
    int missed = 0, all = 0;
    for (const auto& [at, listed] : reports) {
      if (at < from || at >= to) continue;
      ++all;
      missed += !listed;
    }
    return {missed, all};
  }
  // The first report that named the receiver after `from`.
  Clock::time_point firstListed(Clock::time_point from) {
    std::lock_guard lock(mutex);
    for (const auto& [at, listed] : reports) {
      if (at >= from && listed) return at;
    }
    return {};
  }
};

void runFor(Clock::duration d) {
  // The main thread runs Qt's loop; this thread only waits.
  if (d > Clock::duration::zero()) std::this_thread::sleep_for(d);
}

}  // namespace

int main(int argc, char** argv) {
  int floodSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  std::string why;
  if (!enterOwnNetworkNamespace(&why)) {
    std::fprintf(stderr, "discovery_flood: %s\n", why.c_str());
    return 2;
  }
  rlimit files{8192, 8192};
  ::setrlimit(RLIMIT_NOFILE, &files);

  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ui::QtMainQueue mainQueue;
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  auto dataDir = std::filesystem::temp_directory_path() /
                 ("korvia-discovery-flood-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dataDir);
  krlink::KRObjectDatabase::migrationConfigWithNewVersion(2, dataDir);

  // Searches go to the receiver's address: nothing leaves this namespace anyway.
  krlink::DataManage::sharedDataManage().setBoardcastIp(std::string(kReceiver));
  krlink::KRDeviceCommand::Options options;
  options.bindAddress = kSender;
  options.isConnectWIFI = [] { return true; };
  krlink::KRDeviceCommand discovery(options);

  QMainWindow window;
  korvia::KorviaGlobalUI::setOnlyWindow(&window);
  window.resize(960, 576);
  ListWatch watch;
  korvia::SearchDeviceViewController search;
  korvia::ShowDeviceViewController::Environment env;
  env.startDiscovery = [&](korvia::ShowDeviceViewController::DeviceListCallback cb) {
    discovery.getDeviceList([&watch, cb](const std::vector<krlink::DevicePtr>& list, int status) {
      bool listed = false;
      for (const auto& d : list) listed = listed || d->mDevicename == "Meeting room";
      watch.add(listed, list.size());
      cb(list, status);
    });
  };
  env.stopDiscovery = [&] { discovery.stopGetDeviceList(); };
  env.hasNetwork = [] { return true; };
  env.networkName = [] { return std::string("Ethernet"); };
  cast::KRAudioUdpServer audio;
  std::atomic<uint64_t> audioDatagrams{0};
  audio.setOnDataReceived(
      [&](const std::vector<uint8_t>&, const std::string&) { ++audioDatagrams; });
  foundation::Error audioError;
  bool audioUp = audio.start(kAudioPort, &audioError);

  // The squat is on before Korvia searches: the page starts discovery when it loads.
  Receiver receiver(/*missFirst=*/true);
  const auto squatStart = Clock::now();
  auto squat = std::make_unique<Flood>(kSquatLength, kSquatInterval, kSquatters, "127.11.");
  std::this_thread::sleep_for(5s);
  korvia::ShowDeviceViewController page(env, search);
  korvia::KorviaGlobalUI::setContentView(page.view());
  window.show();

  std::thread control([&] {
    bench::StallProbe probe([](std::function<void()> task) {
      foundation::DispatchQueue::main().async(std::move(task));
    });
    std::printf("discovery_flood: %d spoofed senders, %d s per flood, audio input %s\n", kSpoofed,
                floodSeconds, audioUp ? "listening" : "NOT listening");
    std::printf("discovery receive buffer: %d bytes\n", discovery.receiveBufferSize());
    std::printf("%-36s %9s %9s %9s %10s %6s\n", "phase", "stall ms", "peak MB", "after MB", "sent",
                "lost");
    double worstStall = 0, worstGrowth = 0;
    int lostInAll = 0;
    bool listedEach = true;

    // S: the squat runs out; then a calm spell.
    runFor(squatStart + kSquatLength - Clock::now());
    uint64_t squatSent = squat->join();
    runFor(5s);
    const auto answered = receiver.firstAnswer();
    const bool answeredAtAll = answered != Clock::time_point{};
    // One report period for the first answer to be listed.
    const auto listFrom = answered + std::chrono::seconds(6);
    auto [squatLost, squatReports] = watch.missing(listFrom, Clock::now());
    const auto firstListed = watch.firstListed(answered);
    bool squatListed =
        answeredAtAll && firstListed != Clock::time_point{} && firstListed < listFrom;
    std::printf("%-36s %9.1f %9.1f %9s %10llu %6d\n", "S squat, 300 x 0.3 replies/s",
                probe.takeLongestMs(), residentMB(), "-",
                static_cast<unsigned long long>(squatSent), squatLost);
    if (!answeredAtAll) {
      std::printf("  the receiver never answered\n");
    } else if (firstListed == Clock::time_point{}) {
      std::printf("  receiver answered first at %.1f s; never listed\n",
                  std::chrono::duration<double>(answered - squatStart).count());
    } else {
      std::printf(
          "  receiver answered first at %.1f s, listed at %.1f s, then missing from %d of "
          "%d reports\n",
          std::chrono::duration<double>(answered - squatStart).count(),
          std::chrono::duration<double>(firstListed - squatStart).count(), squatLost, squatReports);
    }
    lostInAll += squatLost;
    listedEach = listedEach && squatListed && squatLost == 0;
    std::printf("  receiver listed throughout the squat: %s\n",
                squatListed && squatLost == 0 ? "yes" : "NO");

    double idleMB = residentMB();
    std::printf("%-36s %9.1f %9.1f %9s %10s %6s\n", "idle", probe.takeLongestMs(), idleMB, "-", "-",
                "-");

    auto phase = [&](const char* name, Clock::duration length, bool spoof,
                     Clock::duration perSender, bool audioToo) {
      const auto from = Clock::now();
      std::unique_ptr<Flood> flood;
      std::unique_ptr<AudioFlood> audioFlood;
      if (spoof) flood = std::make_unique<Flood>(length, perSender);
      if (audioToo) audioFlood = std::make_unique<AudioFlood>(length);
      double peak = 0;
      auto end = Clock::now() + length;
      while (Clock::now() < end) {
        std::this_thread::sleep_for(250ms);
        peak = std::max(peak, residentMB());
      }
      uint64_t sent = (flood ? flood->join() : 0) + (audioFlood ? audioFlood->join() : 0);
      // The calm after: what is still queued drains, what is still held shows.
      for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(250ms);
        peak = std::max(peak, residentMB());
      }
      double stall = probe.takeLongestMs();
      double after = residentMB();
      auto [lost, reports] = watch.missing(from, Clock::now());
      std::printf("%-36s %9.1f %9.1f %9.1f %10llu %6d\n", name, stall, peak, after,
                  static_cast<unsigned long long>(sent), lost);
      std::fflush(stdout);
      worstStall = std::max(worstStall, stall);
      worstGrowth = std::max(worstGrowth, std::max(peak, after) - idleMB);
      lostInAll += lost;
      return std::pair(lost, reports);
    };
    const auto length = std::chrono::seconds(floodSeconds);
    phase("A discovery, full rate", length, true, Clock::duration::zero(), false);
    phase("B discovery, 1 reply/sender/s", length, true, 1s, false);
    phase("C audio input, full rate", length, false, Clock::duration::zero(), true);
    phase("D discovery and audio, full rate", length, true, Clock::duration::zero(), true);
    auto [longLost, longReports] =
        phase("E discovery, full rate, 120 s", kLongFlood, true, Clock::duration::zero(), false);
    std::printf(
        "  receiver listed throughout the 120 s flood: %s (missing from %d of %d "
        "reports)\n",
        longLost == 0 ? "yes" : "NO", longLost, longReports);
    listedEach = listedEach && longLost == 0;

    ::malloc_trim(0);
    auto stats = discovery.intakeStats();
    std::printf(
        "discovery intake: %llu datagrams, %llu taken, %llu over the sender rate, "
        "%llu refused (noisy, table full), %llu dropped for a newcomer; longest list %zu\n",
        static_cast<unsigned long long>(discovery.datagramsReceived()),
        static_cast<unsigned long long>(stats.taken),
        static_cast<unsigned long long>(stats.rateLimited),
        static_cast<unsigned long long>(stats.tableFull),
        static_cast<unsigned long long>(stats.evicted), watch.longestList.load());
    std::printf("audio input: %llu datagrams handed on\n",
                static_cast<unsigned long long>(audioDatagrams.load()));
    std::printf("receiver dropped off the list: %s (%d reports without it)\n",
                lostInAll ? "YES" : "no", lostInAll);
    std::printf(
        "longest main-thread stall %.1f ms (target < 100), memory growth %.1f MB "
        "(target < 50), after malloc_trim %.1f MB\n",
        worstStall, worstGrowth, residentMB() - idleMB);
    bool met = worstStall < 100 && worstGrowth < 50 && listedEach && !lostInAll;
    std::printf("targets %s\n", met ? "met" : "MISSED");
    QMetaObject::invokeMethod(
        &app, [] { QApplication::quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  control.join();
  audio.stopAudioUdpServer();
  page.stopDeviceSearch();
  korvia::KorviaGlobalUI::setContentView(nullptr);
  krlink::KRObjectDatabase::setDefaultDatabase(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(dataDir, ec);
  return 0;
}
