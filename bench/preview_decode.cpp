// The receiver-screen preview's decode path on a 1080p60 stream: Annex-B packets through the NAL
// splitter, the one-thread low-delay decoder and the conversion to a paint-ready RGB32 image,
// beside the ffmpeg command line (-threads 1, rawvideo bgra) on the same stream in the same run.
// Prints frames per second and CPU seconds per frame; target: >= 60 fps on one core and CPU per
// frame at most 1.1 x ffmpeg's.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media/H264DecoderBuffer.h"
#include "platform/media/H264DecompressionSession.h"
#include "preview/PreviewImage.h"

extern "C" {
#include <x264.h>
}

extern char** environ;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 600;  // ten seconds at 60 fps

struct Stream {
  std::string config;                 // SPS and PPS
  std::vector<std::string> pictures;  // one access unit each
};

// A busy screen: a moving gradient with scrolling bands of fine detail, encoded as a sender would
// (superfast, zerolatency, no B-frames, about 8 Mbit/s).
Stream makeStream() {
  Stream out;
  x264_param_t param;
  x264_param_default_preset(&param, "superfast", "zerolatency");
  param.i_width = kWidth;
  param.i_height = kHeight;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = 60;
  param.i_fps_den = 1;
  param.i_keyint_max = 120;
  param.b_repeat_headers = 0;
  param.b_annexb = 1;
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_bitrate = 8000;
  x264_param_apply_profile(&param, "high");
  x264_t* enc = x264_encoder_open(&param);
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_encoder_headers(enc, &nals, &count);
  for (int i = 0; i < count; i++) {
    if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) {
      out.config.append(reinterpret_cast<const char*>(nals[i].p_payload),
                        static_cast<size_t>(nals[i].i_payload));
    }
  }
  x264_picture_t pic;
  x264_picture_alloc(&pic, X264_CSP_I420, kWidth, kHeight);
  auto encodeOne = [&](x264_picture_t* in) {
    x264_picture_t outPic;
    if (x264_encoder_encode(enc, &nals, &count, in, &outPic) > 0) {
      std::string au;
      for (int i = 0; i < count; i++) {
        au.append(reinterpret_cast<const char*>(nals[i].p_payload),
                  static_cast<size_t>(nals[i].i_payload));
      }
      out.pictures.push_back(std::move(au));
    }
  };
  for (int f = 0; f < kFrames; f++) {
    for (int y = 0; y < kHeight; y++) {
      uint8_t* row = pic.img.plane[0] + y * pic.img.i_stride[0];
      const bool band = ((y + f * 6) / 90) % 4 == 0;
      for (int x = 0; x < kWidth; x++) {
        int v = (x / 4 + y / 3 + f * 3) & 0xff;
        if (band) v = (v + (((x + f * 5) ^ y) & 0x1f)) & 0xff;  // fine detail, like text
        row[x] = static_cast<uint8_t>(v);
      }
    }
    for (int p = 1; p < 3; p++) {
      for (int y = 0; y < kHeight / 2; y++) {
        uint8_t* row = pic.img.plane[p] + y * pic.img.i_stride[p];
        for (int x = 0; x < kWidth / 2; x++) {
          row[x] = static_cast<uint8_t>(128 + ((p == 1 ? x + f : y - f) & 0x3f) - 32);
        }
      }
    }
    pic.i_pts = f;
    encodeOne(&pic);
  }
  while (x264_encoder_delayed_frames(enc) > 0) encodeOne(nullptr);
  x264_picture_clean(&pic);
  x264_encoder_close(enc);
  return out;
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The preview's path: splitter -> decompression session -> RGB32 image.
struct PreviewPath : media::H264DecoderBufferDelegate {
  media::H264DecompressionSession session;
  preview::PreviewImageConverter converter;
  std::vector<uint8_t> sps, pps;
  bool built = false;
  int pictures = 0;
  uint64_t checksum = 0;
  void decoderBuffer(media::H264DecoderBuffer&, std::span<const uint8_t> units, int type) override {
    if (type == 7) {
      sps.assign(units.begin() + 4, units.end());
    } else if (type == 8) {
      pps.assign(units.begin() + 4, units.end());
    } else {
      if (!built) built = !session.build(sps, pps).has_value();
      auto picture = session.decode(units);
      if (!picture) return;
      auto image = converter.convert(*picture);
      if (!image) return;
      pictures++;
      checksum += image->pixels[image->pixels.size() / 2];
    }
  }
};

}  // namespace

int main() {
  std::printf("preview_decode: encoding %d frames of %dx%d with libx264...\n", kFrames, kWidth,
              kHeight);
  Stream stream = makeStream();
  size_t bytes = stream.config.size();
  for (const auto& p : stream.pictures) bytes += p.size();
  std::printf("stream: %zu pictures, %.1f MB (%.1f Mbit/s at 60 fps)\n", stream.pictures.size(),
              double(bytes) / 1e6, double(bytes) * 8 / 1e6 / (double(stream.pictures.size()) / 60));

  // Ours.
  PreviewPath path;
  media::H264DecoderBuffer splitter(&path);
  const double cpu0 = threadCpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  splitter.pushFirstFrameData(reinterpret_cast<const uint8_t*>(stream.config.data()),
                              static_cast<int32_t>(stream.config.size()));
  for (const auto& p : stream.pictures) {
    splitter.pushNotFirstFrameData(reinterpret_cast<const uint8_t*>(p.data()),
                                   static_cast<int32_t>(p.size()));
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double cpu = threadCpuSeconds() - cpu0;
  const double ourFps = path.pictures / wall;
  const double ourCpu = cpu / std::max(1, path.pictures);
  std::printf("preview path : %d pictures in %.2f s: %.1f fps, %.2f ms CPU per frame\n",
              path.pictures, wall, ourFps, ourCpu * 1000);

  // ffmpeg on the same stream.
  auto file = std::filesystem::temp_directory_path() /
              ("preview_decode-" + std::to_string(getpid()) + ".h264");
  {
    std::ofstream out(file, std::ios::binary);
    out << stream.config;
    for (const auto& p : stream.pictures) out << p;
  }
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-loglevel", "error",    "-threads", "1",    "-f", "h264",
      "-i",     file.string(),  "-f",        "rawvideo", "-pix_fmt", "bgra", "-y", "/dev/null"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto fwall0 = std::chrono::steady_clock::now();
  int rc = posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ);
  double ffWall = 0, ffCpu = 0;
  if (rc == 0) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    ffWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - fwall0).count();
    ffCpu = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
            double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    const double frames = double(stream.pictures.size());
    std::printf("ffmpeg       : %zu pictures in %.2f s: %.1f fps, %.2f ms CPU per frame%s\n",
                stream.pictures.size(), ffWall, frames / ffWall, ffCpu / frames * 1000,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " (ffmpeg failed)");
    const double ratio = ourCpu / (ffCpu / frames);
    std::printf("CPU per frame, preview / ffmpeg: %.2fx (target <= 1.10x)\n", ratio);
  } else {
    std::printf("ffmpeg       : not run (%s)\n", std::strerror(rc));
  }
  std::filesystem::remove(file);
  std::printf("frames per second on one core: %.1f (target >= 60)\n", ourFps);
  std::printf("checksum %llu\n", static_cast<unsigned long long>(path.checksum));
  return 0;
}
