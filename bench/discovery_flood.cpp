// What a flood from the local network does to the window: the main thread's longest stall and
// the memory the process keeps, while
//   A  2,000 spoofed senders answer discovery as fast as the machine can send,
//   B  the same 2,000 senders answer once a second each,
//   C  the audio input port (127.0.0.1:51066, the cast audio input) gets datagrams at full rate,
//   D  A and C at once,
// each followed by a calm spell of 5 s. A receiver answers every search throughout; "lost" counts
// the list reports of a phase that missed it once it had been listed.
//
//   discovery_flood [seconds per flood]      (default 30)
//
// The discovery engine, the receiver list page (Qt, offscreen) and the audio input run as in
// the application. A probe thread posts a task to the main queue every 10 ms: a stall is the
// time from posting to running. Memory is the resident size, against the idle figure taken
// before the first flood. Targets: every stall under 100 ms, memory within 50 MB of idle.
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

// The receiver: answers every search on 127.0.0.2:48689, as a receiver on the network would.
class Receiver {
 public:
  Receiver() : fd_(boundSocket(kReceiver, kDiscoveryPort)) {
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
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Spoofed senders, 127.10.x.y, one socket each, spread over two threads.
class Flood {
 public:
  // perSenderInterval 0: as fast as the machine sends.
  Flood(Clock::duration length, Clock::duration perSenderInterval) {
    for (int t = 0; t < 2; ++t) {
      threads_.emplace_back([this, t, length, perSenderInterval] {
        std::vector<int> fds;
        for (int i = t; i < kSpoofed; i += 2) {
          std::string ip = "127.10." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
          int fd = boundSocket(ip, 0);
          if (fd >= 0) fds.push_back(fd);
        }
        auto to = address(kSender, kDiscoveryPort);
        auto end = Clock::now() + length;
        auto round = Clock::now();
        uint64_t sent = 0;
        while (Clock::now() < end) {
          for (size_t k = 0; k < fds.size(); ++k) {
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

// Posts to the main queue every 10 ms and keeps the longest wait until the task ran.
class StallProbe {
 public:
  StallProbe() {
    thread_ = std::thread([this] {
      while (!stop_) {
        auto posted = Clock::now();
        auto done = std::make_shared<std::atomic<bool>>(false);
        foundation::DispatchQueue::main().async([this, posted, done] {
          record(Clock::now() - posted);
          *done = true;
        });
        // The next ping waits for this one, and a stall still in progress counts as it grows.
        while (!*done && !stop_) {
          std::this_thread::sleep_for(1ms);
          if (!*done) record(Clock::now() - posted);
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~StallProbe() {
    stop_ = true;
    thread_.join();
  }
  // The longest stall since the last call, in ms.
  double takeLongestMs() {
    std::lock_guard lock(mutex_);
    double ms = std::chrono::duration<double, std::milli>(longest_).count();
    longest_ = {};
    return ms;
  }

 private:
  void record(Clock::duration d) {
    std::lock_guard lock(mutex_);
    longest_ = std::max(longest_, d);
  }
  std::mutex mutex_;
  Clock::duration longest_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct ListWatch {
  std::atomic<bool> receiverSeen{false};
  std::atomic<int> reportsWithoutReceiver{0};
  std::atomic<size_t> longestList{0};
};

void runFor(Clock::duration d) {
  // The main thread runs Qt's loop; this thread only waits.
  std::this_thread::sleep_for(d);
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
      if (listed) watch.receiverSeen = true;
      if (!listed && watch.receiverSeen) ++watch.reportsWithoutReceiver;
      watch.longestList = std::max(watch.longestList.load(), list.size());
      cb(list, status);
    });
  };
  env.stopDiscovery = [&] { discovery.stopGetDeviceList(); };
  env.hasNetwork = [] { return true; };
  env.networkName = [] { return std::string("Ethernet"); };
  korvia::ShowDeviceViewController page(env, search);
  korvia::KorviaGlobalUI::setContentView(page.view());
  window.show();

  cast::KRAudioUdpServer audio;
  std::atomic<uint64_t> audioDatagrams{0};
  audio.setOnDataReceived(
      [&](const std::vector<uint8_t>&, const std::string&) { ++audioDatagrams; });
  foundation::Error audioError;
  bool audioUp = audio.start(kAudioPort, &audioError);

  Receiver receiver;
  std::thread control([&] {
    StallProbe probe;
    std::printf("discovery_flood: %d spoofed senders, %d s per flood, audio input %s\n", kSpoofed,
                floodSeconds, audioUp ? "listening" : "NOT listening");
    runFor(6s);  // the receiver is found, the list settles
    double idleMB = residentMB();
    double idleStall = probe.takeLongestMs();
    std::printf("%-36s %9s %9s %9s %10s %6s\n", "phase", "stall ms", "peak MB", "after MB", "sent",
                "lost");
    std::printf("%-36s %9.1f %9.1f %9s %10s %6s\n", "idle", idleStall, idleMB, "-", "-", "-");
    double worstStall = 0, worstGrowth = 0;

    auto phase = [&](const char* name, bool spoof, Clock::duration perSender, bool audioToo) {
      auto length = std::chrono::seconds(floodSeconds);
      int lostBefore = watch.reportsWithoutReceiver;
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
      std::printf("%-36s %9.1f %9.1f %9.1f %10llu %6d\n", name, stall, peak, after,
                  static_cast<unsigned long long>(sent), watch.reportsWithoutReceiver - lostBefore);
      std::fflush(stdout);
      worstStall = std::max(worstStall, stall);
      worstGrowth = std::max(worstGrowth, std::max(peak, after) - idleMB);
    };
    phase("A discovery, full rate", true, Clock::duration::zero(), false);
    phase("B discovery, 1 reply/sender/s", true, 1s, false);
    phase("C audio input, full rate", false, Clock::duration::zero(), true);
    phase("D discovery and audio, full rate", true, Clock::duration::zero(), true);

    ::malloc_trim(0);
    auto stats = discovery.intakeStats();
    std::printf(
        "discovery intake: %llu datagrams, %llu taken, %llu over the sender rate, "
        "%llu refused (table full); longest list %zu\n",
        static_cast<unsigned long long>(discovery.datagramsReceived()),
        static_cast<unsigned long long>(stats.taken),
        static_cast<unsigned long long>(stats.rateLimited),
        static_cast<unsigned long long>(stats.tableFull), watch.longestList.load());
    std::printf("audio input: %llu datagrams handed on\n",
                static_cast<unsigned long long>(audioDatagrams.load()));
    std::printf("receiver dropped off the list: %s (%d reports without it)\n",
                watch.reportsWithoutReceiver ? "YES" : "no", watch.reportsWithoutReceiver.load());
    std::printf(
        "longest main-thread stall %.1f ms (target < 100), memory growth %.1f MB "
        "(target < 50), after malloc_trim %.1f MB\n",
        worstStall, worstGrowth, residentMB() - idleMB);
    bool met = worstStall < 100 && worstGrowth < 50 && !watch.reportsWithoutReceiver;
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
