// Screen to H.264 to a loopback receiver: per-frame latency from capture to the last byte at
// the receiver (p50, p99), CPU seconds per frame, and the CPU of the ffmpeg command line
// (x11grab -> libx264 with the same preset, tuning and rate) on the same moving content.
//
//   video_path [seconds]      (default 10)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MovingScreen.h"
#include "cast/SCKVideoStream.h"
#include "cast/VideoConnection.h"
#include "link/DataManage.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/CompressionSession.h"
#include "support/XvfbFixture.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double selfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpuSeconds(r);
}

// Reads media packets and notes when each one's last byte arrived.
struct Receiver {
  int listenFd = -1;
  uint16_t port = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  struct Arrival {
    uint16_t type;
    uint64_t timestamp;
    Clock::time_point at;
  };
  std::vector<Arrival> arrivals;

  bool listenLoopback() {
    listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) || listen(listenFd, 4))
      return false;
    socklen_t len = sizeof sa;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    thread = std::thread([this] { run(); });
    return true;
  }
  void run() {
    int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0) return;
    std::vector<uint8_t> buf;
    std::vector<uint8_t> chunk(1 << 20);
    while (!stop) {
      ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) break;
      auto now = Clock::now();
      buf.insert(buf.end(), chunk.begin(), chunk.begin() + n);
      size_t o = 0;
      while (buf.size() - o >= 128) {
        const uint8_t* h = buf.data() + o;
        uint32_t length =
            uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
        if (buf.size() - o - 128 < length) break;
        uint64_t ts = 0;
        for (int i = 0; i < 8; ++i) ts |= uint64_t(h[8 + i]) << (8 * i);
        std::lock_guard lock(mutex);
        arrivals.push_back({uint16_t(h[4] | h[5] << 8), ts, now});
        o += 128 + length;
      }
      buf.erase(buf.begin(), buf.begin() + long(o));
    }
    close(fd);
  }
  ~Receiver() {
    stop = true;
    if (listenFd >= 0) shutdown(listenFd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    if (listenFd >= 0) close(listenFd);
  }
};

// Records the capture time of the first picture each capture session delivers: packet
// timestamps count from it (the pacing base is taken at the first packet).
class TimingProvider final : public capture::CaptureProvider {
 public:
  explicit TimingProvider(std::shared_ptr<capture::CaptureProvider> inner)
      : inner_(std::move(inner)) {}
  std::atomic<int64_t> firstPictureUs{-1};

  void getShareableContent(capture::ShareableContentHandler h) override {
    inner_->getShareableContent(std::move(h));
  }
  std::shared_ptr<capture::CaptureStream> createStream(
      const capture::ContentFilter& f, const capture::StreamConfiguration& c,
      capture::CaptureStreamDelegate* d, std::shared_ptr<foundation::DispatchQueue> q) override {
    relay_ = std::make_unique<Relay>(this, d);
    return inner_->createStream(f, c, relay_.get(), std::move(q));
  }
  std::optional<capture::WindowInfo> windowInfo(uint32_t id) override {
    return inner_->windowInfo(id);
  }
  std::optional<capture::DisplayInfo> mainDisplay() override { return inner_->mainDisplay(); }
  std::optional<media::RgbaImage> snapshotDisplay(uint32_t id) override {
    return inner_->snapshotDisplay(id);
  }
  std::optional<media::RgbaImage> snapshotWindow(uint32_t id) override {
    return inner_->snapshotWindow(id);
  }

 private:
  struct Relay : capture::CaptureStreamDelegate {
    Relay(TimingProvider* o, capture::CaptureStreamDelegate* d) : owner(o), inner(d) {}
    TimingProvider* owner;
    capture::CaptureStreamDelegate* inner;
    void captureStreamDidOutput(capture::CaptureStream& s,
                                const capture::CapturedSample& smp) override {
      int64_t none = -1;
      if (smp.picture) owner->firstPictureUs.compare_exchange_strong(none, smp.pts.microseconds());
      inner->captureStreamDidOutput(s, smp);
    }
    void captureStreamDidStop(capture::CaptureStream& s, const foundation::Error& e) override {
      inner->captureStreamDidStop(s, e);
    }
  };
  std::shared_ptr<capture::CaptureProvider> inner_;
  std::unique_ptr<Relay> relay_;
};

// Notes when each picture leaves the encoder (by its capture time), so that a picture's
// latency splits into capture-to-encoded (admission and the encoder) and encoded-to-receiver
// (packetizer, fan-out, socket, loopback).
struct EncodedTimes : media::CompressionSessionDelegate {
  media::CompressionSessionDelegate* inner = nullptr;
  std::mutex mutex;
  std::map<int64_t, Clock::time_point> at;  // capture time (us) -> left the encoder

  void compressionSessionDidEncode(media::CompressionSession& s,
                                   const media::EncodedSample& sample) override {
    {
      std::lock_guard lock(mutex);
      at[sample.pts.microseconds()] = Clock::now();
    }
    inner->compressionSessionDidEncode(s, sample);
  }
  void compressionSessionDidDrop(media::CompressionSession& s, media::MediaTime pts,
                                 const std::optional<foundation::Error>& e) override {
    inner->compressionSessionDidDrop(s, pts, e);
  }
  // When the picture captured at `captureUs` left the encoder, if it is known.
  std::optional<Clock::time_point> find(double captureUs) {
    std::lock_guard lock(mutex);
    auto i = at.lower_bound(int64_t(captureUs) - 50);
    if (i == at.end() || double(i->first) > captureUs + 50) return std::nullopt;
    return i->second;
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
  return v[i];
}

struct Result {
  size_t frames = 0;
  double cpuPerFrame = 0;
  double p50 = 0, p99 = 0;
  double encodedP50 = 0, encodedP99 = 0;  // capture to encoded
  double sendP50 = 0, sendP99 = 0;        // encoded to the receiver's last byte
  double copiesPerPicture = 0;  // whole copies of a picture after the encoder, before the socket
};

Result runOurs(const std::string& display, int fps, double seconds,
               const cast::VideoStreamEnvironment& base) {
  Result r;
  Receiver receiver;
  if (!receiver.listenLoopback()) return r;
  auto provider = std::make_shared<TimingProvider>(capture::createX11CaptureProvider(display));
  auto env = base;
  env.capture = provider;
  EncodedTimes encoded;
  env.makeEncoder = [&encoded](const media::CompressionSessionConfig& c,
                               media::CompressionSessionDelegate* d,
                               std::shared_ptr<foundation::DispatchQueue> q, foundation::Error* e) {
    encoded.inner = d;
    return media::createH264CompressionSession(c, &encoded, std::move(q), e);
  };
  auto device = std::make_shared<krlink::Device>();
  device->mHostIp = "127.0.0.1";
  krlink::DataManage::sharedDataManage().setCurConnectDevice(device);

  auto stream = cast::SCKVideoStream::create(env, nullptr, false);
  stream->setDelegate(&stream->multicastDelegate());
  auto connection = cast::VideoConnection::create(device, stream, device, receiver.port);
  connection->startMrror();
  foundation::RunLoop::runUntil([&] { return stream->multicastDelegate().count() == 1; },
                                std::chrono::seconds(5));

  const double cpu0 = selfCpu();
  if (fps == 30) {
    stream->startScreenCapture();
  } else {
    // The receiver's request sets the rate (and starts capture at once).
    stream->changeEncoderAttributeRelated(
        {{"encoder_width", 1920}, {"encoder_height", 1080}, {"encoder_fps", fps}});
  }
  foundation::RunLoop::runFor(foundation::seconds(seconds));
  stream->stopScreenCapture(true);
  const double cpu = selfCpu() - cpu0;
  const auto counters = stream->counters();
  // The connection hands the stream's buffer to its socket by reference: it adds no copy.
  if (counters.framesSent > 0)
    r.copiesPerPicture = double(counters.pictureCopies) / double(counters.framesSent);
  connection->stopMirror();
  foundation::RunLoop::runFor(foundation::milliseconds(200));

  std::vector<double> latencies, toEncoded, toReceiver;
  {
    std::lock_guard lock(receiver.mutex);
    const int64_t firstUs = provider->firstPictureUs.load();
    if (!receiver.arrivals.empty() && firstUs >= 0) {
      const uint64_t ts0 = receiver.arrivals.front().timestamp;
      const auto warmUpEnd = receiver.arrivals.front().at + std::chrono::seconds(1);
      for (auto& a : receiver.arrivals) {
        if (a.type != 0x101) continue;
        ++r.frames;
        // Latency is taken at steady state: the first second holds the encoder's start-up.
        if (a.at < warmUpEnd) continue;
        const double captureUs = double(firstUs) + double(a.timestamp - ts0) / 4294967296.0 * 1e6;
        const double arrivedUs = double(
            std::chrono::duration_cast<std::chrono::microseconds>(a.at.time_since_epoch()).count());
        latencies.push_back((arrivedUs - captureUs) / 1000.0);
        if (auto left = encoded.find(captureUs)) {
          const double leftUs =
              double(std::chrono::duration_cast<std::chrono::microseconds>(left->time_since_epoch())
                         .count());
          toEncoded.push_back((leftUs - captureUs) / 1000.0);
          toReceiver.push_back((arrivedUs - leftUs) / 1000.0);
        }
      }
    }
  }
  r.cpuPerFrame = r.frames ? cpu / double(r.frames) : 0;
  r.p50 = percentile(latencies, 50);
  r.p99 = percentile(latencies, 99);
  r.encodedP50 = percentile(toEncoded, 50);
  r.encodedP99 = percentile(toEncoded, 99);
  r.sendP50 = percentile(toReceiver, 50);
  r.sendP99 = percentile(toReceiver, 99);
  return r;
}

Result runFfmpeg(const std::string& display, int fps, double seconds, const std::string& preset,
                 const std::string& tune, int64_t bitrate) {
  Result r;
  std::string log = "/tmp/korvia-bench-ffmpeg-" + std::to_string(getpid()) + ".log";
  std::vector<std::string> args = {"ffmpeg",
                                   "-nostdin",
                                   "-loglevel",
                                   "error",
                                   "-stats_period",
                                   "100",
                                   "-f",
                                   "x11grab",
                                   "-draw_mouse",
                                   "1",
                                   "-framerate",
                                   std::to_string(fps),
                                   "-video_size",
                                   "1920x1080",
                                   "-i",
                                   display + ".0+0,0",
                                   "-t",
                                   std::to_string(seconds),
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   preset,
                                   "-tune",
                                   tune,
                                   "-b:v",
                                   std::to_string(bitrate),
                                   "-bf",
                                   "0",
                                   "-maxrate",
                                   std::to_string(int64_t(bitrate * 1.25)),
                                   "-bufsize",
                                   std::to_string(int64_t(bitrate * 1.25)),
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-f",
                                   "h264",
                                   "-y",
                                   "/dev/null",
                                   "-progress",
                                   log};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return r;
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  FILE* f = fopen(log.c_str(), "r");
  if (f) {
    char line[256];
    while (fgets(line, sizeof line, f)) {
      long n;
      if (sscanf(line, "frame=%ld", &n) == 1) r.frames = size_t(n);
    }
    fclose(f);
    unlink(log.c_str());
  }
  r.cpuPerFrame = r.frames ? cpuSeconds(ru) / double(r.frames) : 0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  signal(SIGPIPE, SIG_IGN);
  testsupport::XvfbServer server(1920, 1080);
  if (!server.started()) {
    std::fprintf(stderr, "video_path: Xvfb is not available\n");
    return 1;
  }
  pid_t mover = bench::startMover(server.display());
  if (std::getenv("VIDEO_PATH_VERBOSE")) {
    foundation::addLogSink([](const foundation::LogRecord& r) {
      if (r.message.find("fps(cap") != std::string::npos)
        std::fprintf(stderr, "%s\n", r.message.c_str());
    });
  }
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  cast::VideoStreamEnvironment env;
  env.loadSettings(foundation::UserDefaults::standard());
  const int64_t bitrate = cast::rules::kDefaultBitrate;

  std::printf("video_path: 1920x1080 from Xvfb, %.0f s per run, preset %s, tune %s, %lld bit/s\n",
              seconds, env.encoderSettings.preset.c_str(), env.encoderSettings.tune.c_str(),
              (long long)bitrate);
  std::printf("%-8s %8s %12s %10s %10s | %8s %12s %8s\n", "fps", "frames", "cpu/frame ms", "p50 ms",
              "p99 ms", "ffmpeg", "cpu/frame ms", "ratio");
  for (int fps : {30, 60}) {
    Result ours = runOurs(server.display(), fps, seconds, env);
    Result theirs;
    if (!std::getenv("VIDEO_PATH_SKIP_FFMPEG")) {
      theirs = runFfmpeg(server.display(), fps, seconds, env.encoderSettings.preset,
                         env.encoderSettings.tune, bitrate);
    }
    std::printf("%-8d %8zu %12.2f %10.1f %10.1f | %8zu %12.2f %8.2f\n", fps, ours.frames,
                ours.cpuPerFrame * 1000, ours.p50, ours.p99, theirs.frames,
                theirs.cpuPerFrame * 1000,
                theirs.cpuPerFrame > 0 ? ours.cpuPerFrame / theirs.cpuPerFrame : 0.0);
    std::printf(
        "         copies per picture after encoding: %.2f (beyond the socket's own write)\n",
        ours.copiesPerPicture);
    std::printf(
        "         latency split: capture to encoded p50 %.1f p99 %.1f ms, encoded to receiver "
        "p50 %.1f p99 %.1f ms\n",
        ours.encodedP50, ours.encodedP99, ours.sendP50, ours.sendP99);
    std::printf(
        "         frame interval %.1f ms; latency after a 1 s warm-up; ffmpeg's latency is not "
        "observable from outside, its frame count includes duplicated frames\n",
        1000.0 / fps);
  }
  kill(mover, SIGTERM);
  waitpid(mover, nullptr, 0);
  return 0;
}
