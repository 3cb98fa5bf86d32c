// Screen to H.264 to a loopback receiver, beside the ffmpeg command line (x11grab -> libx264) on
// the same moving content, in the same run. Prints, per frame rate:
// - CPU per encoded picture, ours and ffmpeg's, and their ratio (the median over the runs);
// - latency from the start of the grab to the last byte at the receiver (p50, p99), split into
//   the grab and colour conversion, the encoder (from the picture's hand-over to its output), and
//   the stages around the encoder (admission before it; packetizer, fan-out, socket and loopback
//   after it), whose p99 should stay within 1 ms.
//
//   video_path [seconds [runs]]      (default a 10 s window, 5 runs per frame rate)
//
// The anchor is made to count the same work as ours, and only that:
// - Both sides are measured over a steady window: after a warm-up of 1.5 s, CPU and the count of
//   encoded pictures are read at the window's start and end, so ffmpeg's start-up (exec, probing,
//   encoder set-up) and ours are left out alike. ffmpeg's figures are read when it reports its
//   progress, so its CPU and its picture count belong to the same moment.
// - ffmpeg runs with -fps_mode passthrough, so it encodes only the pictures it grabbed and
//   duplicates none; the count is the pictures it encoded (the run prints its duplicates, 0).
// - The encoder settings are the ones our encoder was given in the same run: preset, tune
//   (zerolatency), key-frame interval (-g), rate and VBV, no B-frames, slice threads, the same
//   number of threads and no lookahead.
// - The receiver runs in a process of its own, and so does the drawing: our CPU is the sender's
//   alone, as ffmpeg's is.
// - Runs alternate which side goes first, and the ratio is the median of the runs' ratios.
// Latency is ours only (ffmpeg's cannot be seen from outside); its clock starts when the grab
// starts (the capture code's calls to the X server are wrapped for that).

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GrabClock.h"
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
constexpr const char* kReceiverFlag = "--receiver";
constexpr double kWarmUpSeconds = 1.5;

int64_t toUs(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}
int64_t nowUs() { return toUs(Clock::now()); }

double selfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// ---------------------------------------------------------------------------------------------
// The receiver's process: reads the media packets of one connection and notes when each one's
// last byte arrived (steady clock, shared by every process of the machine). Talks in lines:
//   out: "port <n>" once listening
//   in:  end of input    out: "a <type> <timestamp> <arrival us>" per packet, then "end"
int serveReceiver() {
  int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) || listen(listenFd, 4)) return 1;
  socklen_t len = sizeof sa;
  getsockname(listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
  std::printf("port %u\n", unsigned(ntohs(sa.sin_port)));
  std::fflush(stdout);

  struct Arrival {
    uint16_t type;
    uint64_t timestamp;
    int64_t atUs;
  };
  std::mutex mutex;
  std::vector<Arrival> arrivals;
  std::thread reader([&] {
    int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0) return;
    std::vector<uint8_t> buf;
    std::vector<uint8_t> chunk(1 << 20);
    for (;;) {
      ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) break;
      const int64_t now = nowUs();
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
  });
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
  }
  // The sender closed its end of the pipe after its connection: the reader is done or about
  // to be; the listener is shut so that an accept that never came returns.
  shutdown(listenFd, SHUT_RDWR);
  reader.join();
  close(listenFd);
  std::lock_guard lock(mutex);
  for (const auto& a : arrivals)
    std::printf("a %u %llu %lld\n", unsigned(a.type), (unsigned long long)a.timestamp,
                (long long)a.atUs);
  std::printf("end\n");
  return 0;
}

struct Arrival {
  uint16_t type;
  uint64_t timestamp;
  int64_t atUs;
};

// The receiver's process as the sender sees it.
class ReceiverProcess {
 public:
  ~ReceiverProcess() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool start() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string a0 = "video_path", a1 = kReceiverFlag;
    char* argv[] = {a0.data(), a1.data(), nullptr};
    int rc = posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    char line[64];
    unsigned p = 0;
    if (!std::fgets(line, sizeof line, from_) || std::sscanf(line, "port %u", &p) != 1)
      return false;
    port_ = uint16_t(p);
    return true;
  }
  uint16_t port() const { return port_; }
  // Ends the receiver and returns what it saw.
  std::vector<Arrival> finish() {
    std::vector<Arrival> out;
    if (to_) {
      std::fclose(to_);
      to_ = nullptr;
    }
    char line[128];
    while (from_ && std::fgets(line, sizeof line, from_)) {
      unsigned type;
      unsigned long long ts;
      long long at;
      if (std::sscanf(line, "a %u %llu %lld", &type, &ts, &at) == 3)
        out.push_back({uint16_t(type), ts, at});
      else
        break;
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  uint16_t port_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The sender.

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

// When each picture (by its capture time) was handed to the encoder and when it left it.
struct EncoderTimes {
  std::mutex mutex;
  std::map<int64_t, int64_t> submitted;  // capture time (us) -> handed to the encoder (us)
  std::map<int64_t, int64_t> encoded;    // capture time (us) -> left the encoder (us)

  void noteSubmitted(int64_t ptsUs) {
    std::lock_guard lock(mutex);
    submitted[ptsUs] = nowUs();
  }
  void noteEncoded(int64_t ptsUs) {
    std::lock_guard lock(mutex);
    encoded[ptsUs] = nowUs();
  }
  static std::optional<int64_t> find(const std::map<int64_t, int64_t>& m, int64_t captureUs) {
    auto i = m.lower_bound(captureUs - 50);
    if (i == m.end() || i->first > captureUs + 50) return std::nullopt;
    return i->second;
  }
  // Pictures that left the encoder in [fromUs, toUs).
  size_t encodedBetween(int64_t fromUs, int64_t toUs) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& [pts, at] : encoded) n += at >= fromUs && at < toUs;
    return n;
  }
};

// Passes the encoder's reports on as coming from the wrapper the stream knows.
struct EncodedRelay : media::CompressionSessionDelegate {
  EncoderTimes* times = nullptr;
  media::CompressionSessionDelegate* inner = nullptr;
  media::CompressionSession* outer = nullptr;
  void compressionSessionDidEncode(media::CompressionSession& s,
                                   const media::EncodedSample& sample) override {
    times->noteEncoded(sample.pts.microseconds());
    inner->compressionSessionDidEncode(outer ? *outer : s, sample);
  }
  void compressionSessionDidDrop(media::CompressionSession& s, media::MediaTime pts,
                                 const std::optional<foundation::Error>& e) override {
    inner->compressionSessionDidDrop(outer ? *outer : s, pts, e);
  }
};

// The encoder as the stream sees it, noting when each picture is handed over.
class TimedSession final : public media::CompressionSession {
 public:
  TimedSession(std::shared_ptr<media::CompressionSession> inner, EncoderTimes* times)
      : inner_(std::move(inner)), times_(times) {}
  std::optional<foundation::Error> setRealTime(bool on) override { return inner_->setRealTime(on); }
  std::optional<foundation::Error> setAllowFrameReordering(bool on) override {
    return inner_->setAllowFrameReordering(on);
  }
  std::optional<foundation::Error> setMaxKeyFrameInterval(int frames) override {
    return inner_->setMaxKeyFrameInterval(frames);
  }
  std::optional<foundation::Error> setExpectedFrameRate(int fps) override {
    return inner_->setExpectedFrameRate(fps);
  }
  std::optional<foundation::Error> setAverageBitRate(int bps) override {
    return inner_->setAverageBitRate(bps);
  }
  std::optional<foundation::Error> setDataRateLimit(int64_t bytes, double seconds) override {
    return inner_->setDataRateLimit(bytes, seconds);
  }
  std::optional<foundation::Error> setMaxFrameDelayCount(int frames) override {
    return inner_->setMaxFrameDelayCount(frames);
  }
  std::optional<foundation::Error> prepareToEncodeFrames() override {
    return inner_->prepareToEncodeFrames();
  }
  bool encodeFrame(media::VideoFramePtr frame, media::MediaTime pts, media::MediaTime duration,
                   bool forceKeyFrame) override {
    times_->noteSubmitted(pts.microseconds());
    return inner_->encodeFrame(std::move(frame), pts, duration, forceKeyFrame);
  }
  int pendingFrameCount() const override { return inner_->pendingFrameCount(); }
  void completeFrames() override { inner_->completeFrames(); }
  void invalidate() override { inner_->invalidate(); }
  int width() const override { return inner_->width(); }
  int height() const override { return inner_->height(); }
  media::CompressionProperties properties() const override { return inner_->properties(); }

 private:
  std::shared_ptr<media::CompressionSession> inner_;
  EncoderTimes* times_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
  return v[i];
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Spread {
  double p50 = 0, p99 = 0;
  static Spread of(const std::vector<double>& v) { return {percentile(v, 50), percentile(v, 99)}; }
};

struct OurResult {
  size_t pictures = 0;  // encoded in the window
  double cpuPerPicture = 0;
  Spread total, grab, encoder, around;
  double copiesPerPicture = 0;  // whole copies of a picture after the encoder, before the socket
  media::CompressionProperties settings;  // what our encoder was given, for the anchor
  bool measured = false;
};

OurResult runOurs(const std::string& display, int fps, double seconds,
                  const cast::VideoStreamEnvironment& base) {
  OurResult r;
  ReceiverProcess receiver;
  if (!receiver.start()) return r;
  auto provider = std::make_shared<TimingProvider>(capture::createX11CaptureProvider(display));
  auto env = base;
  env.capture = provider;
  EncoderTimes times;
  EncodedRelay relay;
  relay.times = &times;
  std::shared_ptr<media::CompressionSession> session;
  env.makeEncoder = [&](const media::CompressionSessionConfig& c,
                        media::CompressionSessionDelegate* d,
                        std::shared_ptr<foundation::DispatchQueue> q, foundation::Error* e) {
    relay.inner = d;
    relay.outer = nullptr;
    auto inner = media::createH264CompressionSession(c, &relay, std::move(q), e);
    session = inner ? std::make_shared<TimedSession>(inner, &times) : nullptr;
    relay.outer = session.get();
    return session;
  };
  auto device = std::make_shared<krlink::Device>();
  device->mHostIp = "127.0.0.1";
  krlink::DataManage::sharedDataManage().setCurConnectDevice(device);

  auto stream = cast::SCKVideoStream::create(env, nullptr, false);
  stream->setDelegate(&stream->multicastDelegate());
  auto connection = cast::VideoConnection::create(device, stream, device, receiver.port());
  connection->startMrror();
  foundation::RunLoop::runUntil([&] { return stream->multicastDelegate().count() == 1; },
                                std::chrono::seconds(5));

  if (fps == 30) {
    stream->startScreenCapture();
  } else {
    // The receiver's request sets the rate (and starts capture at once).
    stream->changeEncoderAttributeRelated(
        {{"encoder_width", 1920}, {"encoder_height", 1080}, {"encoder_fps", fps}});
  }
  foundation::RunLoop::runFor(foundation::seconds(kWarmUpSeconds));
  const double cpu0 = selfCpu();
  const int64_t from = nowUs();
  const auto counters0 = stream->counters();
  foundation::RunLoop::runFor(foundation::seconds(seconds));
  const double cpu = selfCpu() - cpu0;
  const int64_t to = nowUs();
  const auto counters1 = stream->counters();
  stream->stopScreenCapture(true);
  if (session) r.settings = session->properties();
  // The connection hands the stream's buffer to its socket by reference: it adds no copy.
  const auto sent = counters1.framesSent - counters0.framesSent;
  if (sent > 0)
    r.copiesPerPicture = double(counters1.pictureCopies - counters0.pictureCopies) / double(sent);
  connection->stopMirror();
  foundation::RunLoop::runFor(foundation::milliseconds(200));
  const auto arrivals = receiver.finish();

  r.pictures = times.encodedBetween(from, to);
  r.cpuPerPicture = r.pictures ? cpu / double(r.pictures) : 0;
  r.measured = r.pictures > 0;

  std::vector<double> total, grab, encoder, around;
  const int64_t firstUs = provider->firstPictureUs.load();
  if (!arrivals.empty() && firstUs >= 0) {
    const uint64_t ts0 = arrivals.front().timestamp;
    std::lock_guard lock(times.mutex);
    for (const auto& a : arrivals) {
      // Pictures that arrived in the window; the warm-up holds the encoder's start-up.
      if (a.type != 0x101 || a.atUs < from || a.atUs >= to) continue;
      const int64_t captureUs =
          firstUs + int64_t(double(a.timestamp - ts0) / 4294967296.0 * 1e6 + 0.5);
      auto grabbed = bench::grabStartBefore(captureUs + 50);
      auto in = EncoderTimes::find(times.submitted, captureUs);
      auto out = EncoderTimes::find(times.encoded, captureUs);
      if (!grabbed || !in || !out || captureUs - *grabbed > 1000000) continue;
      const double all = double(a.atUs - *grabbed) / 1000.0;
      const double g = double(std::max<int64_t>(0, captureUs - *grabbed)) / 1000.0;
      const double e = double(*out - *in) / 1000.0;
      total.push_back(all);
      grab.push_back(g);
      encoder.push_back(e);
      around.push_back(all - g - e);
    }
  }
  r.total = Spread::of(total);
  r.grab = Spread::of(grab);
  r.encoder = Spread::of(encoder);
  r.around = Spread::of(around);
  return r;
}

// ---------------------------------------------------------------------------------------------
// The anchor: ffmpeg's command line.

struct FfmpegResult {
  size_t pictures = 0;  // encoded in the window
  long duplicated = 0;  // in the window; passthrough makes none
  double cpuPerPicture = 0;
  bool measured = false;
};

// The process's user and system time, all its threads, from /proc.
std::optional<double> processCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  // Fields from the state on; utime and stime are the 12th and 13th of them.
  for (int i = 1; i <= 13 && fields >> f; ++i) {
    if (i == 12) utime = std::stoull(f);
    if (i == 13) stime = std::stoull(f);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The last complete progress report in ffmpeg's -progress file.
struct Progress {
  long frame = -1;
  long duplicated = 0;
  int blocks = 0;
};
Progress readProgress(const std::string& path) {
  Progress p;
  std::ifstream in(path);
  std::string line;
  long frame = -1, dup = 0;
  while (std::getline(in, line)) {
    if (line.rfind("frame=", 0) == 0) frame = std::atol(line.c_str() + 6);
    if (line.rfind("dup_frames=", 0) == 0) dup = std::atol(line.c_str() + 11);
    if (line.rfind("progress=", 0) == 0) {
      p.frame = frame;
      p.duplicated = dup;
      ++p.blocks;
    }
  }
  return p;
}

int encoderThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(cores, 1, 4);  // as our encoder chooses
}

FfmpegResult runFfmpeg(const std::string& display, int fps, double seconds,
                       const cast::VideoStreamEnvironment& env,
                       const media::CompressionProperties& p) {
  FfmpegResult r;
  const std::string log = "/tmp/korvia-bench-ffmpeg-" + std::to_string(getpid()) + ".progress";
  unlink(log.c_str());
  std::string tune = env.encoderSettings.tune;
  if (tune.find("zerolatency") == std::string::npos)
    tune = tune.empty() ? "zerolatency" : tune + ",zerolatency";
  const int64_t maxrate = p.dataRateLimitBytes > 0
                              ? int64_t(double(p.dataRateLimitBytes) * 8 / p.dataRateLimitSeconds)
                              : 0;
  std::vector<std::string> args = {
      "ffmpeg",
      "-nostdin",
      "-loglevel",
      "error",
      "-stats_period",
      "0.25",
      "-progress",
      log,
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
      std::to_string(int(kWarmUpSeconds + seconds + 5)),
      "-fps_mode",
      "passthrough",
      "-enc_time_base",
      "-1",
      "-c:v",
      "libx264",
      "-preset",
      env.encoderSettings.preset,
      "-tune",
      tune,
      "-g",
      std::to_string(p.maxKeyFrameInterval > 0 ? p.maxKeyFrameInterval : 250),
      "-keyint_min",
      "1",
      "-forced-idr",
      "1",
      "-bf",
      "0",
      "-threads",
      std::to_string(encoderThreads()),
      "-x264-params",
      "rc-lookahead=0:sync-lookahead=0:sliced-threads=1",
      "-pix_fmt",
      "yuv420p"};
  if (p.averageBitRate > 0) {
    args.insert(args.end(), {"-b:v", std::to_string(p.averageBitRate)});
  }
  if (maxrate > 0) {
    args.insert(args.end(), {"-maxrate", std::to_string(maxrate), "-bufsize",
                             std::to_string(p.dataRateLimitBytes * 8)});
  }
  args.insert(args.end(), {"-f", "h264", "-y", "/dev/null"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return r;

  // Waits for the next progress report (at most `limit` from now) and reads the CPU at once.
  auto nextReport = [&](int afterBlocks, Clock::time_point notBefore,
                        Clock::duration limit) -> std::optional<std::pair<Progress, double>> {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      Progress pr = readProgress(log);
      if (pr.blocks > afterBlocks && pr.frame > 0 && Clock::now() >= notBefore) {
        auto cpu = processCpu(pid);
        if (!cpu) return std::nullopt;
        return std::make_pair(pr, *cpu);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  };
  const auto warmUp = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(kWarmUpSeconds));
  auto start = nextReport(0, warmUp, std::chrono::seconds(10));
  std::optional<std::pair<Progress, double>> end;
  if (start) {
    const auto windowEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds));
    // Every report until then, so that the window ends at the first one after it.
    Progress seen = start->first;
    while (Clock::now() < windowEnd) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      seen = readProgress(log);
    }
    end = nextReport(seen.blocks, windowEnd, std::chrono::seconds(5));
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  unlink(log.c_str());
  if (start && end && end->first.frame > start->first.frame) {
    r.pictures = size_t(end->first.frame - start->first.frame);
    r.duplicated = end->first.duplicated - start->first.duplicated;
    r.cpuPerPicture = (end->second - start->second) / double(r.pictures);
    r.measured = true;
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard input, output and error open, so that the pipes to the receiver never take their
  // numbers (a pipe end already at 0 or 1 would not be duplicated onto it, and exec would close
  // it).
  for (int fd = open("/dev/null", O_RDWR); fd >= 0; fd = open("/dev/null", O_RDWR)) {
    if (fd > 2) {
      close(fd);
      break;
    }
  }
  if (argc > 1 && std::strcmp(argv[1], kReceiverFlag) == 0) return serveReceiver();
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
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
  const bool skipFfmpeg = std::getenv("VIDEO_PATH_SKIP_FFMPEG") != nullptr;

  std::printf(
      "video_path: 1920x1080 from Xvfb, %.0f s window after %.1f s warm-up, %d run(s) per rate, "
      "preset %s, tune %s, %d encoder thread(s)\n",
      seconds, kWarmUpSeconds, runs, env.encoderSettings.preset.c_str(),
      env.encoderSettings.tune.c_str(), encoderThreads());
  std::printf("%-4s %-4s %8s %12s | %8s %5s %12s | %7s\n", "fps", "run", "pictures", "cpu/pic ms",
              "ffmpeg", "dup", "cpu/pic ms", "ratio");
  for (int fps : {30, 60}) {
    std::vector<double> ratios, around99, total50, total99;
    // The anchor takes its settings from our encoder, so on a first run ours goes first; after
    // that the order alternates.
    media::CompressionProperties settings;
    for (int run = 1; run <= runs; ++run) {
      OurResult o;
      FfmpegResult f;
      const bool ffmpegFirst = run % 2 == 0 && settings.averageBitRate > 0;
      if (ffmpegFirst && !skipFfmpeg) f = runFfmpeg(server.display(), fps, seconds, env, settings);
      o = runOurs(server.display(), fps, seconds, env);
      if (o.settings.averageBitRate > 0) settings = o.settings;
      if (!ffmpegFirst && !skipFfmpeg) f = runFfmpeg(server.display(), fps, seconds, env, settings);
      const double ratio =
          o.measured && f.measured && f.cpuPerPicture > 0 ? o.cpuPerPicture / f.cpuPerPicture : 0;
      if (ratio > 0) ratios.push_back(ratio);
      std::printf("%-4d %-4d %8zu %12.2f | %8zu %5ld %12.2f | %6.3fx\n", fps, run, o.pictures,
                  o.cpuPerPicture * 1000, f.pictures, f.duplicated, f.cpuPerPicture * 1000, ratio);
      std::printf(
          "          latency from the grab p50 %.1f p99 %.1f ms: grab and conversion p50 %.1f p99 "
          "%.1f, encoder p50 %.1f p99 %.1f, around the encoder p50 %.2f p99 %.2f ms; copies "
          "per picture after encoding %.2f\n",
          o.total.p50, o.total.p99, o.grab.p50, o.grab.p99, o.encoder.p50, o.encoder.p99,
          o.around.p50, o.around.p99, o.copiesPerPicture);
      std::fflush(stdout);
      if (o.measured) {
        around99.push_back(o.around.p99);
        total50.push_back(o.total.p50);
        total99.push_back(o.total.p99);
      }
    }
    std::printf(
        "%d fps, median of %zu run(s): CPU per picture %.3fx ffmpeg's (target at most 0.70x); "
        "latency p50 %.1f p99 %.1f ms; around the encoder p99 %.2f ms (target at most 1 ms)\n",
        fps, ratios.size(), median(ratios), median(total50), median(total99), median(around99));
    std::printf("          frame interval %.1f ms\n", 1000.0 / fps);
  }
  kill(mover, SIGTERM);
  waitpid(mover, nullptr, 0);
  return 0;
}
