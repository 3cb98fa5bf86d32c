// The receiver-screen preview's decode path on a 1080p60 stream: Annex-B packets through the NAL
// splitter, the one-thread low-delay decoder and the conversion to a paint-ready RGB32 image,
// beside the ffmpeg command line on the same stream in the same run. Prints frames per second and
// CPU seconds per frame; target: >= 60 fps on one core and CPU per frame at most 1.1 x ffmpeg's.
//
// The anchor does the same work as ours and no more: one decoding thread (-threads 1) with our
// decoder's flags (low delay, fast), one filter thread, the preview converter's scaler flags
// (bilinear), and the null muxer, so each picture is converted to BGRA and dropped, not copied
// out as rawvideo. Its CPU is ffmpeg's own -benchmark figure, which starts when decoding starts:
// the process's start-up, option parsing and probing are left out, as our set-up is. Its
// demuxing (the raw H.264 parser) stays in, as our NAL splitter does. The whole process's figure
// is printed beside it.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "H264Streams.h"
#include "platform/media/H264DecoderBuffer.h"
#include "platform/media/H264DecompressionSession.h"
#include "preview/PreviewImage.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 600;  // ten seconds at 60 fps

// A busy screen: a moving gradient with scrolling bands of fine detail, encoded as a sender would
// (superfast, zerolatency, no B-frames, about 8 Mbit/s).
bench::H264Stream makeStream() {
  bench::H264StreamSettings settings;
  settings.fps = 60;
  settings.keyInterval = 120;
  settings.bitrateKbps = 8000;
  settings.preset = "superfast";
  return bench::makeH264Stream(
      settings, kFrames, [](uint8_t* const plane[3], const int stride[3], int f) {
        for (int y = 0; y < kHeight; y++) {
          uint8_t* row = plane[0] + y * stride[0];
          const bool band = ((y + f * 6) / 90) % 4 == 0;
          for (int x = 0; x < kWidth; x++) {
            int v = (x / 4 + y / 3 + f * 3) & 0xff;
            if (band) v = (v + (((x + f * 5) ^ y) & 0x1f)) & 0xff;  // fine detail, like text
            row[x] = static_cast<uint8_t>(v);
          }
        }
        for (int p = 1; p < 3; p++) {
          for (int y = 0; y < kHeight / 2; y++) {
            uint8_t* row = plane[p] + y * stride[p];
            for (int x = 0; x < kWidth / 2; x++) {
              row[x] = static_cast<uint8_t>(128 + ((p == 1 ? x + f : y - f) & 0x3f) - 32);
            }
          }
        }
      });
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
  bench::H264Stream stream = makeStream();
  const size_t bytes = stream.bytes();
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
  const auto ff = bench::ffmpegDecode(stream, "bgra", "bilinear");
  if (ff.ran) {
    const double frames = double(stream.pictures.size());
    std::printf("ffmpeg       : %zu pictures in %.2f s: %.1f fps, %.2f ms CPU per frame\n",
                stream.pictures.size(), ff.wallSeconds, frames / ff.wallSeconds,
                ff.cpuSeconds / frames * 1000);
    std::printf("               (whole process, start-up included: %.2f ms CPU per frame)\n",
                ff.processCpuSeconds / frames * 1000);
    const double ratio = ourCpu / (ff.cpuSeconds / frames);
    std::printf("CPU per frame, preview / ffmpeg: %.2fx (target <= 1.10x)\n", ratio);
  } else {
    std::printf("ffmpeg       : not run or failed\n");
  }
  std::printf("frames per second on one core: %.1f (target >= 60)\n", ourFps);
  std::printf("checksum %llu\n", static_cast<unsigned long long>(path.checksum));
  return 0;
}
