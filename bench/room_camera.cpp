// The room camera's road on this side: a 1080p30 H.264 stream (10 s, made here with libx264 the
// way a room receiver sends it, Annex B with the parameter sets apart) through the splitter,
// the decoder, the conversion to the camera device's YUYV and a sink writing to /dev/null.
// Prints CPU seconds per frame beside `ffmpeg -threads 1` decoding the same stream to YUYV.

#include <cstdint>
extern "C" {
#include <x264.h>
}
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/H264DecoderBuffer.h"
#include "platform/media/H264DecompressionSession.h"
#include "platform/media/PictureConverter.h"
#include "platform/system/VirtualCameraSink.h"

extern char** environ;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const int kFrames = std::getenv("ROOM_CAMERA_FRAMES") ? std::atoi(std::getenv("ROOM_CAMERA_FRAMES"))
                                                      : 300;  // 10 s at 30 frames per second

struct Stream {
  std::string config;
  std::vector<std::string> pictures;
};

// A camera-like picture: a soft gradient with a bright square crossing it and some texture.
Stream makeStream() {
  Stream out;
  x264_param_t param;
  x264_param_default_preset(&param, "veryfast", "zerolatency");
  param.i_width = kWidth;
  param.i_height = kHeight;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = 30;
  param.i_fps_den = 1;
  param.i_keyint_max = 60;
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_bitrate = 4000;
  param.b_repeat_headers = 0;
  param.b_annexb = 1;
  x264_param_apply_profile(&param, "high");
  x264_t* encoder = x264_encoder_open(&param);
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_encoder_headers(encoder, &nals, &count);
  for (int i = 0; i < count; i++) {
    out.config.append(reinterpret_cast<const char*>(nals[i].p_payload),
                      static_cast<size_t>(nals[i].i_payload));
  }
  x264_picture_t pic;
  x264_picture_alloc(&pic, X264_CSP_I420, kWidth, kHeight);
  x264_picture_t outPic;
  for (int f = 0; f < kFrames; f++) {
    for (int y = 0; y < kHeight; y++) {
      uint8_t* row = pic.img.plane[0] + y * pic.img.i_stride[0];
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
        uint8_t* row = pic.img.plane[p] + y * pic.img.i_stride[p];
        for (int x = 0; x < kWidth / 2; x++) row[x] = static_cast<uint8_t>(112 + ((x + f) & 31));
      }
    }
    pic.i_pts = f;
    if (x264_encoder_encode(encoder, &nals, &count, &pic, &outPic) > 0) {
      std::string au;
      for (int i = 0; i < count; i++) {
        au.append(reinterpret_cast<const char*>(nals[i].p_payload),
                  static_cast<size_t>(nals[i].i_payload));
      }
      out.pictures.push_back(std::move(au));
    }
  }
  while (x264_encoder_delayed_frames(encoder) > 0 &&
         x264_encoder_encode(encoder, &nals, &count, nullptr, &outPic) > 0) {
    std::string au;
    for (int i = 0; i < count; i++) {
      au.append(reinterpret_cast<const char*>(nals[i].p_payload),
                static_cast<size_t>(nals[i].i_payload));
    }
    out.pictures.push_back(std::move(au));
  }
  x264_picture_clean(&pic);
  x264_encoder_close(encoder);
  return out;
}

// The camera device's sink, writing converted pictures to /dev/null.
class NullDeviceSink : public sys::VirtualCameraSink {
 public:
  NullDeviceSink(int w, int h)
      : VirtualCameraSink(w, h), converter_(media::PictureLayout::kYuyv, w, h) {}
  ~NullDeviceSink() override { stop(); }
  std::string description() const override { return "/dev/null"; }

 protected:
  bool open(std::string&) override {
    fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd_ >= 0;
  }
  void close() override { ::close(fd_); }
  bool write(const media::DecodedPicture& picture, media::MediaTime) override {
    const auto* bytes = converter_.convert(picture);
    return bytes &&
           ::write(fd_, bytes->data(), bytes->size()) == static_cast<ssize_t>(bytes->size());
  }

 private:
  media::PictureConverter converter_;
  int fd_ = -1;
};

struct Pipeline : media::H264DecoderBufferDelegate {
  explicit Pipeline(sys::VirtualCameraSink& s) : sink(s) {}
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
      while (!sink.tryWrite(picture, time)) std::this_thread::yield();
      n++;
    }
  }
  sys::VirtualCameraSink& sink;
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
  Stream stream = makeStream();
  size_t bytes = stream.config.size();
  for (const auto& p : stream.pictures) bytes += p.size();
  std::printf("stream: %zu pictures, %.1f MB\n", stream.pictures.size(), bytes / 1e6);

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
  while (sink.written() + sink.failed() < static_cast<uint64_t>(pipeline.n)) {
    std::this_thread::yield();
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  double ours = cpuSeconds(RUSAGE_SELF) - cpu0;
  sink.stop();
  const auto frames = static_cast<double>(sink.written());

  // ffmpeg on the same stream, one thread, to YUYV.
  auto file = std::filesystem::temp_directory_path() /
              ("room_camera-" + std::to_string(getpid()) + ".h264");
  {
    std::ofstream out(file, std::ios::binary);
    out << stream.config;
    for (const auto& p : stream.pictures) out << p;
  }
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-loglevel", "error",    "-threads", "1",       "-f", "h264",
      "-i",     file.string(),  "-f",        "rawvideo", "-pix_fmt", "yuyv422", "-y", "/dev/null"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  double child0 = cpuSeconds(RUSAGE_CHILDREN);
  pid_t pid = 0;
  double ffmpeg = -1;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
      ffmpeg = cpuSeconds(RUSAGE_CHILDREN) - child0;
  }
  std::filesystem::remove(file);

  if (sink.failed() > 0)
    std::printf("sink: %llu pictures not written\n",
                static_cast<unsigned long long>(sink.failed()));
  std::printf("ours:   %.0f frames, %.2f s wall, %.2f fps, %.3f ms CPU per frame\n", frames, wall,
              frames / wall, ours / frames * 1000);
  if (ffmpeg > 0) {
    std::printf("ffmpeg: %.3f ms CPU per frame (-threads 1, to yuyv422)\n",
                ffmpeg / static_cast<double>(stream.pictures.size()) * 1000);
    std::printf("ratio:  %.2fx (target at most 1.10x)\n",
                (ours / frames) / (ffmpeg / static_cast<double>(stream.pictures.size())));
  } else {
    std::printf("ffmpeg: not run\n");
  }
  return 0;
}
