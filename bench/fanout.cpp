// What casting to several receivers costs: the same 1920x1080 cast at 30 fps, with sound, to one
// receiver, to four and to eight, each for the same span. Prints this process's CPU seconds per
// wall second and the bytes the receivers got for each run, and how the runs compare. There is
// one capture and one encode whatever the number of receivers; only the sends multiply, so four
// or eight receivers should cost at most 1.1 times the CPU of one.
//
//   fanout [seconds [rounds]]      (default 60 s per run, 3 rounds of one run per count each)
//
// The anchor (one receiver) is measured the way the others are, so that the ratio is the sends'
// cost alone:
// - Within a round the runs are taken back to back, and the order alternates from round to
//   round (1, 4, 8, then 8, 4, 1, ...), so a drift of the machine's load does not always fall on
//   the same count. Runs are long (60 s) because short ones spread wider than the target.
// - Every run is measured over the same steady window: after every receiver has pictures and
//   sound, and a second more for the encoder to settle; start-up and teardown are outside it.
// - The receivers, the sound source and the moving picture run in processes of their own, so
//   the figures are the sender's alone; the receivers count the audio they get without keeping
//   it, so their process does not grow over a long run and crowd the sender.
//
// Everything stays on this machine: a private Xvfb, fake receivers on 127.0.0.2 to 127.0.0.9,
// and the sound source on 127.0.0.1.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MovingScreen.h"
#include "cast/VideoSockListManager.h"
#include "cast/VideoStreamEnvironment.h"
#include "cast/audio/AudioStream.h"
#include "cast/session/AudioStreamSource.h"
#include "cast/session/CastManager.h"
#include "link/CastMoreListManager.h"
#include "link/DataManage.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "support/XvfbFixture.h"
#include "support/sessionfake/FakeCastReceiver.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kReceiverAddresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4",
                                                     "127.0.0.5", "127.0.0.6", "127.0.0.7",
                                                     "127.0.0.8", "127.0.0.9"};
// The counts of receivers; each is compared with the first. Odd rounds run them in this order,
// even rounds in the reverse one.
constexpr size_t kCounts[] = {1, 4, 8};
constexpr const char* kSoundAddress = "127.0.0.1";
constexpr const char* kReceiversFlag = "--receivers";

// ---------------------------------------------------------------------------------------------
// The receivers' process.

// One receiver's video port: counts the bytes that arrive and the pictures among the media
// packets, without decoding them (eight decoders would crowd out the sender being measured).
//
// Media packet: 128-byte header, then the payload.
//   bytes 0..3  payload length, little-endian
//   bytes 4..5  type, little-endian (0x101 picture, 0x103 scrambled picture, 0x100 parameters)
//   bytes 6..127  timestamps and reserved
class CountingVideoPort {
 public:
  CountingVideoPort() = default;
  CountingVideoPort(const CountingVideoPort&) = delete;
  CountingVideoPort& operator=(const CountingVideoPort&) = delete;
  ~CountingVideoPort() {
    if (thread_.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
      thread_.join();
    }
    for (auto& c : connections_) ::close(c.fd);
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  bool listen(const std::string& address) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (listenFd_ < 0 || inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listenFd_, 8) != 0)
      return false;
    socklen_t len = sizeof sa;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { loop(); });
    return true;
  }
  uint16_t port() const { return port_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t pictures() const { return pictures_; }

 private:
  struct Connection {
    int fd = -1;
    std::array<uint8_t, 128> header{};
    size_t headerBytes = 0;
    uint64_t payloadLeft = 0;
  };

  void loop() {
    std::vector<uint8_t> chunk(1 << 20);
    for (;;) {
      std::vector<pollfd> fds = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
      for (auto& c : connections_) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections_.push_back({fd});
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        Connection& c = connections_[i - 2];
        ssize_t n = ::recv(c.fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
          ::close(c.fd);
          c.fd = -1;
          continue;
        }
        bytes_ += uint64_t(n);
        consume(c, chunk.data(), size_t(n));
      }
      std::erase_if(connections_, [](const Connection& c) { return c.fd < 0; });
    }
  }

  void consume(Connection& c, const uint8_t* p, size_t n) {
    while (n > 0) {
      if (c.payloadLeft > 0) {
        size_t k = size_t(std::min<uint64_t>(n, c.payloadLeft));
        c.payloadLeft -= k;
        p += k;
        n -= k;
        continue;
      }
      size_t k = std::min(n, c.header.size() - c.headerBytes);
      std::memcpy(c.header.data() + c.headerBytes, p, k);
      c.headerBytes += k;
      p += k;
      n -= k;
      if (c.headerBytes < c.header.size()) break;
      const uint8_t* h = c.header.data();
      c.payloadLeft =
          uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
      const uint16_t type = uint16_t(h[4] | h[5] << 8);
      if (type == 0x101 || type == 0x103) ++pictures_;
      c.headerBytes = 0;
    }
  }

  int listenFd_ = -1;
  int wakeFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<Connection> connections_;  // the loop thread's own
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> pictures_{0};
};

// The virtual audio device's part: a 440 Hz tone as 32-bit float stereo at 44.1 kHz, one
// datagram of 10 ms at a time, to the cast's audio port on 127.0.0.1.
class SoundSource {
 public:
  SoundSource() = default;
  SoundSource(const SoundSource&) = delete;
  SoundSource& operator=(const SoundSource&) = delete;
  ~SoundSource() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void sendTo(uint16_t port) {
    port_ = port;
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  }

 private:
  void loop() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    constexpr int kFrames = 441;
    std::vector<float> pcm(kFrames * 2);
    double phase = 0;
    auto due = Clock::now();
    while (!stop_) {
      for (int i = 0; i < kFrames; ++i) {
        pcm[2 * i] = pcm[2 * i + 1] = float(0.3 * std::sin(phase));
        phase += 2 * M_PI * 440.0 / 44100.0;
      }
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(port_.load());
      inet_pton(AF_INET, kSoundAddress, &sa.sin_addr);
      ::sendto(fd, pcm.data(), pcm.size() * sizeof(float), 0, reinterpret_cast<sockaddr*>(&sa),
               sizeof sa);
      due += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(due);
    }
    ::close(fd);
  }
  std::atomic<uint16_t> port_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Serves fake receivers on the given addresses until standard input closes. Talks with the
// benchmark in lines:
//   out: "rx <address> <control port> <video port> <remote port>" per receiver, then "ready"
//   in:  "sound <port>"  start (or move) the tone to that port
//   in:  "stats"         out: "rx <address> <video bytes> <pictures> <audio bytes>" per
//                        receiver, then "end"
int serveReceivers(const std::vector<std::string>& addresses) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::unique_ptr<fakecast::FakeCastReceiver>> control;
  std::vector<std::unique_ptr<CountingVideoPort>> video;
  for (const auto& address : addresses) {
    control.push_back(std::make_unique<fakecast::FakeCastReceiver>(address));
    control.back()->setKeepRtpPackets(false);
    video.push_back(std::make_unique<CountingVideoPort>());
    if (!control.back()->start() || !video.back()->listen(address)) {
      std::printf("error %s\n", address.c_str());
      std::fflush(stdout);
      return 1;
    }
    std::printf("rx %s %u %u %u\n", address.c_str(), control.back()->controlPort(),
                video.back()->port(), control.back()->remotePort());
  }
  std::printf("ready\n");
  std::fflush(stdout);

  SoundSource sound;
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    unsigned port = 0;
    if (std::sscanf(line, "sound %u", &port) == 1) {
      sound.sendTo(uint16_t(port));
    } else if (std::strncmp(line, "stats", 5) == 0) {
      for (size_t i = 0; i < addresses.size(); ++i) {
        const uint64_t audioBytes = control[i]->rtpByteCount();
        std::printf("rx %s %llu %llu %llu\n", addresses[i].c_str(),
                    (unsigned long long)video[i]->bytes(), (unsigned long long)video[i]->pictures(),
                    (unsigned long long)audioBytes);
      }
      std::printf("end\n");
      std::fflush(stdout);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The sender's process.

// Times this process's threads went to sleep and were woken again (voluntary context switches):
// what the sends' wake-ups cost shows here first.
long selfSleeps() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_nvcsw;
}

double selfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct ReceiverStats {
  uint64_t videoBytes = 0;
  uint64_t pictures = 0;
  uint64_t audioBytes = 0;
};

// The receivers' process, as seen from the sender: this same program started with
// --receivers, spoken to over its standard input and output.
class ReceiverProcess {
 public:
  ReceiverProcess() = default;
  ReceiverProcess(const ReceiverProcess&) = delete;
  ReceiverProcess& operator=(const ReceiverProcess&) = delete;
  ~ReceiverProcess() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  bool start(const std::vector<std::string>& addresses) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = {"fanout", kReceiversFlag};
    args.insert(args.end(), addresses.begin(), addresses.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    char line[256];
    while (std::fgets(line, sizeof line, from_)) {
      char address[64];
      unsigned control, video, remote;
      if (std::sscanf(line, "rx %63s %u %u %u", address, &control, &video, &remote) == 4) {
        cast::CastSessionPorts p;
        p.control = uint16_t(control);
        p.video = uint16_t(video);
        p.remote = uint16_t(remote);
        ports_[address] = p;
      } else if (std::strncmp(line, "ready", 5) == 0) {
        return ports_.size() == addresses.size();
      } else {
        return false;
      }
    }
    return false;
  }

  cast::CastSessionPorts ports(const std::string& address) const {
    auto it = ports_.find(address);
    return it != ports_.end() ? it->second : cast::CastSessionPorts{};
  }

  void sendSoundTo(uint16_t port) {
    std::fprintf(to_, "sound %u\n", port);
    std::fflush(to_);
  }

  std::map<std::string, ReceiverStats> stats() {
    std::map<std::string, ReceiverStats> out;
    std::fprintf(to_, "stats\n");
    std::fflush(to_);
    char line[256];
    while (std::fgets(line, sizeof line, from_)) {
      char address[64];
      unsigned long long video, pictures, audio;
      if (std::sscanf(line, "rx %63s %llu %llu %llu", address, &video, &pictures, &audio) == 4)
        out[address] = {video, pictures, audio};
      else
        break;
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::map<std::string, cast::CastSessionPorts> ports_;
};

krlink::DevicePtr device(const std::string& ip) {
  auto d = std::make_shared<krlink::Device>();
  d->mHostIp = ip;
  d->mDevicename = "Bench " + ip;
  return d;
}

struct RunResult {
  size_t receivers = 0;
  bool started = false;
  double wallSeconds = 0;
  double cpuSeconds = 0;
  long sleeps = 0;  // voluntary context switches
  uint64_t videoBytes = 0;
  uint64_t audioBytes = 0;
  uint64_t mostPictures = 0;  // at the receiver that got the most

  double cpuPerSecond() const { return wallSeconds > 0 ? cpuSeconds / wallSeconds : 0; }
  uint64_t bytes() const { return videoBytes + audioBytes; }
  double cpuPerPicture() const { return mostPictures ? cpuSeconds / double(mostPictures) : 0; }
};

class FanoutBench {
 public:
  FanoutBench(std::shared_ptr<capture::CaptureProvider> capture, ReceiverProcess& receivers)
      : receivers_(receivers) {
    env_ = cast::CastManagerEnvironment::system(std::move(capture));
    env_.session.ports = [this](const std::string& ip) { return receivers_.ports(ip); };
    env_.makeAudioStream = [this]() -> std::shared_ptr<cast::CastAudioSource> {
      audio_ = cast::AudioStream::create(0, kSoundAddress);
      return std::make_shared<cast::AudioStreamSource>(audio_);
    };
    // No extended display is made here; nothing to clean up.
    env_.cleanupVirtualDisplay = [] {};
  }

  RunResult run(size_t count, double seconds) {
    RunResult r;
    r.receivers = count;
    const std::vector<std::string> addresses(kReceiverAddresses.begin(),
                                             kReceiverAddresses.begin() + long(count));
    auto& list = krlink::CastMoreListManager::getInstance();
    list.clearDevsList();
    for (size_t i = 1; i < count; ++i) list.addDevice(device(addresses[i]));
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device(addresses[0]));

    auto manager = cast::CastManager::create(device(addresses[0]), env_);
    if (count > 1) manager->castMoreConfirmBtnClickEvent();
    if (audio_) receivers_.sendSoundTo(audio_->listeningPort());

    // Casting once every receiver has pictures and sound; then a second for the encoder to
    // settle before measuring.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (!r.started && Clock::now() < deadline) {
      foundation::RunLoop::runFor(std::chrono::milliseconds(100));
      auto stats = receivers_.stats();
      r.started = std::all_of(addresses.begin(), addresses.end(), [&](const std::string& a) {
        return stats[a].pictures > 0 && stats[a].audioBytes > 0;
      });
    }
    if (r.started) {
      foundation::RunLoop::runFor(std::chrono::seconds(1));
      auto before = receivers_.stats();
      const long sleeps0 = selfSleeps();
      const double cpu0 = selfCpu();
      const auto t0 = Clock::now();
      foundation::RunLoop::runFor(foundation::seconds(seconds));
      r.cpuSeconds = selfCpu() - cpu0;
      r.sleeps = selfSleeps() - sleeps0;
      r.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
      auto after = receivers_.stats();
      for (const auto& a : addresses) {
        r.videoBytes += after[a].videoBytes - before[a].videoBytes;
        r.audioBytes += after[a].audioBytes - before[a].audioBytes;
        r.mostPictures = std::max(r.mostPictures, after[a].pictures - before[a].pictures);
      }
    }

    manager->stopCastPack(false);
    foundation::RunLoop::runFor(std::chrono::milliseconds(500));
    manager.reset();
    audio_.reset();
    foundation::RunLoop::runFor(std::chrono::milliseconds(200));
    list.clearDevsList();
    cast::VideoSockListManager::getInstance().clearVideoSockList();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    return r;
  }

 private:
  ReceiverProcess& receivers_;
  cast::CastManagerEnvironment env_;
  std::shared_ptr<cast::AudioStream> audio_;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void printRun(size_t round, const RunResult& r) {
  if (!r.started) {
    std::printf("%-6zu %-10zu did not cast to every receiver\n", round, r.receivers);
    return;
  }
  std::printf("%-6zu %-10zu %8.3f %10.2f %11.1f %9.2f %9.2f %12.2f %9.0f\n", round, r.receivers,
              r.cpuPerSecond(), r.cpuPerPicture() * 1000, double(r.mostPictures) / r.wallSeconds,
              double(r.bytes()) / 1e6, double(r.audioBytes) / 1e6,
              double(r.bytes()) / 1e6 / double(r.receivers), double(r.sleeps) / r.wallSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kReceiversFlag) == 0)
    return serveReceivers(std::vector<std::string>(argv + 2, argv + argc));

  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const size_t rounds = argc > 2 ? size_t(std::max(1, std::atoi(argv[2]))) : 3;
  constexpr double kTarget = 1.1;
  signal(SIGPIPE, SIG_IGN);

  testsupport::XvfbServer server(1920, 1080);
  if (!server.started()) {
    std::fprintf(stderr, "fanout: Xvfb is not available\n");
    return 1;
  }
  // Everything in this process (remote control included) uses the private server.
  setenv("DISPLAY", server.display().c_str(), 1);
  const pid_t mover = bench::startMover(server.display());

  ReceiverProcess receivers;
  if (!receivers.start(kReceiverAddresses)) {
    std::fprintf(stderr, "fanout: the fake receivers did not start\n");
    kill(mover, SIGTERM);
    waitpid(mover, nullptr, 0);
    return 1;
  }

  // The sender's own complaints only; its routine log stays out of the figures' way.
  foundation::addLogSink([](const foundation::LogRecord& r) {
    if (r.level >= foundation::LogLevel::Error) std::fprintf(stderr, "%s\n", r.message.c_str());
  });
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  cast::VideoStreamEnvironment settings;
  settings.loadSettings(foundation::UserDefaults::standard());

  // One receiver, four and eight in turn, a few rounds: the machine's load drifts, and a round's
  // runs, taken back to back, are compared with each other. Results are kept in the order of
  // kCounts whatever order they ran in.
  FanoutBench bench(capture::createX11CaptureProvider(server.display()), receivers);
  std::vector<std::vector<RunResult>> results;
  for (size_t round = 1; round <= rounds; ++round) {
    const bool reversed = round % 2 == 0;
    std::fprintf(stderr, "fanout: round %zu of %zu (%s)\n", round, rounds,
                 reversed ? "8, 4, 1" : "1, 4, 8");
    results.emplace_back(std::size(kCounts));
    for (size_t k = 0; k < std::size(kCounts); ++k) {
      const size_t i = reversed ? std::size(kCounts) - 1 - k : k;
      results.back()[i] = bench.run(kCounts[i], seconds);
    }
  }
  kill(mover, SIGTERM);
  waitpid(mover, nullptr, 0);

  std::printf(
      "\nfanout: 1920x1080 at 30 fps from Xvfb, with sound; %zu round(s) in alternating order, "
      "%.0f s per run; preset %s, tune %s\n",
      rounds, seconds, settings.encoderSettings.preset.c_str(),
      settings.encoderSettings.tune.c_str());
  std::printf("%-6s %-10s %8s %10s %11s %9s %9s %12s %9s\n", "round", "receivers", "cpu s/s",
              "cpu ms/pic", "pictures/s", "MB sent", "audio MB", "MB/receiver", "sleeps/s");
  for (size_t i = 0; i < results.size(); ++i)
    for (const auto& run : results[i]) printRun(i + 1, run);

  bool measured = false, met = true;
  for (size_t k = 1; k < std::size(kCounts); ++k) {
    std::vector<double> cpuOne, cpuMany, cpuRatios, byteRatios, pictureRatios;
    for (const auto& round : results) {
      const RunResult& one = round[0];
      const RunResult& many = round[k];
      if (!one.started || !many.started || one.cpuPerSecond() <= 0 || one.bytes() == 0) continue;
      cpuOne.push_back(one.cpuPerSecond());
      cpuMany.push_back(many.cpuPerSecond());
      cpuRatios.push_back(many.cpuPerSecond() / one.cpuPerSecond());
      pictureRatios.push_back(many.cpuPerPicture() / one.cpuPerPicture());
      byteRatios.push_back((double(many.bytes()) / many.wallSeconds) /
                           (double(one.bytes()) / one.wallSeconds));
    }
    const size_t n = kCounts[k];
    if (cpuRatios.empty()) {
      std::printf("%zu vs 1: not measured (no round cast to every receiver)\n", n);
      met = false;
      continue;
    }
    measured = true;
    std::printf("%zu vs 1 by round: cpu s/s", n);
    for (double r : cpuRatios) std::printf(" %.3fx", r);
    std::printf("; bytes sent");
    for (double r : byteRatios) std::printf(" %.2fx", r);
    std::printf("\nmedian: cpu s/s %.3f (1 receiver) vs %.3f (%zu receivers)\n", median(cpuOne),
                median(cpuMany), n);
    std::printf(
        "%zu vs 1 (median of the rounds): cpu s/s %.3fx, cpu per picture %.3fx, bytes sent "
        "%.2fx\n",
        n, median(cpuRatios), median(pictureRatios), median(byteRatios));
    std::printf("target: %zu receivers at most %.2fx the CPU of one: %s\n", n, kTarget,
                median(cpuRatios) <= kTarget ? "met" : "MISSED");
    met = met && median(cpuRatios) <= kTarget;
  }
  if (measured) std::printf("target overall: %s\n", met ? "met" : "MISSED");
  return 0;
}
