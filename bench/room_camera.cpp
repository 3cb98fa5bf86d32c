// The room camera's road on this side: a 1080p30 H.264 stream (10 s, made here with libx264 the
// way a room receiver sends it, Annex B with the parameter sets apart) through the splitter,
// the decoder, the conversion to the camera device's YUYV and a sink writing to /dev/null.
// Prints CPU seconds per frame beside `ffmpeg -threads 1` decoding the same stream to YUYV.
//
// The anchor does the same work as ours and no more: one decoding thread with our decoder's
// flags (low delay, fast), one filter thread, the scaler flags of the camera's converter
// (nearest neighbour, SWS_POINT, the size being the same), and the null muxer, so each picture
// is converted to YUYV and dropped rather than copied out as rawvideo (our sink's write to
// /dev/null costs next to nothing either). Its CPU is ffmpeg's own -benchmark figure, from the
// start of decoding: the process's start-up and probing are left out. Our side hands every
// picture to the sink and, while the sink is still writing the one before, waits for it (a
// condition variable), so no CPU is spent spinning.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "H264Streams.h"
#include "platform/media/H264DecoderBuffer.h"
#include "platform/media/H264DecompressionSession.h"
#include "platform/media/PictureConverter.h"
#include "platform/system/VirtualCameraSink.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const int kFrames = std::getenv("ROOM_CAMERA_FRAMES") ? std::atoi(std::getenv("ROOM_CAMERA_FRAMES"))
                                                      : 300;  // 10 s at 30 frames per second

// A camera-like picture: a soft gradient with a bright square crossing it and some texture.
bench::H264Stream makeStream() {
  return bench::makeH264Stream({}, kFrames,
                               [](uint8_t* const plane[3], const int stride[3], int f) {
                                 for (int y = 0; y < kHeight; y++) {
                                   uint8_t* row = plane[0] + y * stride[0];
                                   for (int x = 0; x < kWidth; x++) {
                                     int v = (x / 8 + y / 6 + f) & 0xff;
                                     v = 40 + v / 2 + (((x ^ y) & 7) == 0 ? 20 : 0);
                                     int bx = (f * 12) % (kWidth - 200);
                                     if (x >= bx && x < bx + 200 && y >= 400 && y < 600) v = 235;
                                     row[x] = static_cast<uint8_t>(v);
                                   }
                                 }
                                 for (int p = 1; p < 3; p++) {
                                   for (int y = 0; y < kHeight / 2; y++) {
                                     uint8_t* row = plane[p] + y * stride[p];
                                     for (int x = 0; x < kWidth / 2; x++)
                                       row[x] = static_cast<uint8_t>(112 + ((x + f) & 31));
                                   }
                                 }
                               });
}

// The camera device's sink, writing converted pictures to /dev/null.
class NullDeviceSink : public sys::VirtualCameraSink {
 public:
  NullDeviceSink(int w, int h)
      : VirtualCameraSink(w, h), converter_(media::PictureLayout::kYuyv, w, h) {}
  ~NullDeviceSink() override { stop(); }
  std::string description() const override { return "/dev/null"; }

  // Waits until `count` pictures went through write(). The sink itself marks itself free just
  // after write() returns: a picture handed over in that short span is refused, and the
  // caller waits again, briefly.
  void waitForWrites(uint64_t count, std::chrono::microseconds atMost = std::chrono::hours(1)) {
    std::unique_lock lock(doneMutex_);
    doneCv_.wait_for(lock, atMost, [&] { return done_ >= count; });
  }

 protected:
  bool open(std::string&) override {
    fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd_ >= 0;
  }
  void close() override { ::close(fd_); }
  bool write(const media::DecodedPicture& picture, media::MediaTime) override {
    const auto* bytes = converter_.convert(picture);
    const bool ok =
        bytes && ::write(fd_, bytes->data(), bytes->size()) == static_cast<ssize_t>(bytes->size());
    {
      std::lock_guard lock(doneMutex_);
      ++done_;
    }
    doneCv_.notify_all();
    return ok;
  }

 private:
  std::mutex doneMutex_;
  std::condition_variable doneCv_;
  uint64_t done_ = 0;
  media::PictureConverter converter_;
  int fd_ = -1;
};

struct Pipeline : media::H264DecoderBufferDelegate {
  explicit Pipeline(NullDeviceSink& s) : sink(s) {}
  void decoderBuffer(media::H264DecoderBuffer&, std::span<const uint8_t> p, int type) override {
    if (type == 7) {
      sps.assign(p.begin() + 4, p.end());
      haveSps = true;
      return;
    }
    if (type == 8) {
      pps.assign(p.begin() + 4, p.end());
      havePps = true;
      return;
    }
    if (haveSps && havePps) {
      (void)session.build(sps, pps);
      haveSps = havePps = false;
    }
    if (auto picture = session.decode(p)) {
      // One picture in flight: wait for the sink instead of dropping, so every frame counts.
      const auto time = media::MediaTime::make(n + 1, 30);
      sink.waitForWrites(uint64_t(n));
      while (!sink.tryWrite(picture, time))
        sink.waitForWrites(uint64_t(n) + 1, std::chrono::microseconds(100));
      n++;
    }
  }
  NullDeviceSink& sink;
  media::H264DecompressionSession session;
  std::vector<uint8_t> sps, pps;
  bool haveSps = false, havePps = false;
  int64_t n = 0;
};

double cpuSeconds(int who) {
  rusage r{};
  getrusage(who, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  std::printf("room_camera: encoding a %dx%d stream of %d frames...\n", kWidth, kHeight, kFrames);
  bench::H264Stream stream = makeStream();
  std::printf("stream: %zu pictures, %.1f MB\n", stream.pictures.size(),
              double(stream.bytes()) / 1e6);

  // Ours.
  NullDeviceSink sink(kWidth, kHeight);
  if (!sink.start()) return 1;
  Pipeline pipeline(sink);
  media::H264DecoderBuffer splitter(&pipeline);
  double cpu0 = cpuSeconds(RUSAGE_SELF);
  auto wall0 = std::chrono::steady_clock::now();
  splitter.pushFirstFrameData(reinterpret_cast<const uint8_t*>(stream.config.data()),
                              static_cast<int>(stream.config.size()));
  for (const auto& p : stream.pictures) {
    splitter.pushNotFirstFrameData(reinterpret_cast<const uint8_t*>(p.data()),
                                   static_cast<int>(p.size()));
  }
  sink.waitForWrites(static_cast<uint64_t>(pipeline.n));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  double ours = cpuSeconds(RUSAGE_SELF) - cpu0;
  sink.stop();
  const auto frames = static_cast<double>(sink.written());

  // ffmpeg on the same stream, one thread, to YUYV.
  const auto ff = bench::ffmpegDecode(stream, "yuyv422", "neighbor");
  const double ffmpeg = ff.ran ? ff.cpuSeconds : -1;

  if (sink.failed() > 0)
    std::printf("sink: %llu pictures not written\n",
                static_cast<unsigned long long>(sink.failed()));
  std::printf("ours:   %.0f frames, %.2f s wall, %.2f fps, %.3f ms CPU per frame\n", frames, wall,
              frames / wall, ours / frames * 1000);
  if (ffmpeg > 0) {
    std::printf("ffmpeg: %.3f ms CPU per frame (-threads 1, to yuyv422, from its -benchmark)\n",
                ffmpeg / static_cast<double>(stream.pictures.size()) * 1000);
    std::printf("        (whole process, start-up included: %.3f ms CPU per frame)\n",
                ff.processCpuSeconds / static_cast<double>(stream.pictures.size()) * 1000);
    std::printf("ratio:  %.2fx (target at most 1.10x)\n",
                (ours / frames) / (ffmpeg / static_cast<double>(stream.pictures.size())));
  } else {
    std::printf("ffmpeg: not run\n");
  }
  return 0;
}
