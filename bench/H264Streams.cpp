#include "H264Streams.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

extern "C" {
#include <x264.h>
}

extern char** environ;

namespace bench {

size_t H264Stream::bytes() const {
  size_t n = config.size();
  for (const auto& p : pictures) n += p.size();
  return n;
}

H264Stream makeH264Stream(const H264StreamSettings& s, int frames, const DrawPicture& draw) {
  H264Stream out;
  x264_param_t param;
  x264_param_default_preset(&param, s.preset, "zerolatency");
  param.i_width = s.width;
  param.i_height = s.height;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = uint32_t(s.fps);
  param.i_fps_den = 1;
  param.i_keyint_max = s.keyInterval;
  param.b_repeat_headers = 0;
  param.b_annexb = 1;
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_bitrate = s.bitrateKbps;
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
  auto encodeOne = [&](x264_picture_t* in) {
    x264_picture_t outPic;
    const int n = x264_encoder_encode(enc, &nals, &count, in, &outPic);
    if (n <= 0) return false;
    std::string au;
    for (int i = 0; i < count; i++) {
      au.append(reinterpret_cast<const char*>(nals[i].p_payload),
                static_cast<size_t>(nals[i].i_payload));
    }
    out.pictures.push_back(std::move(au));
    return true;
  };
  x264_picture_t pic;
  x264_picture_alloc(&pic, X264_CSP_I420, s.width, s.height);
  for (int f = 0; f < frames; f++) {
    draw(pic.img.plane, pic.img.i_stride, f);
    pic.i_pts = f;
    encodeOne(&pic);
  }
  while (x264_encoder_delayed_frames(enc) > 0 && encodeOne(nullptr)) {
  }
  x264_picture_clean(&pic);
  x264_encoder_close(enc);
  return out;
}

FfmpegDecode ffmpegDecode(const H264Stream& stream, const std::string& pixelFormat) {
  FfmpegDecode result;
  auto file = std::filesystem::temp_directory_path() /
              ("korvia-bench-" + std::to_string(getpid()) + ".h264");
  {
    std::ofstream out(file, std::ios::binary);
    out << stream.config;
    for (const auto& p : stream.pictures) out << p;
  }
  std::vector<std::string> args = {
      "ffmpeg",   "-hide_banner", "-loglevel", "error",       "-threads", "1",
      "-f",       "h264",         "-i",        file.string(), "-f",       "rawvideo",
      "-pix_fmt", pixelFormat,    "-y",        "/dev/null"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto wall0 = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    result.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                        double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    result.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  std::filesystem::remove(file);
  return result;
}

}  // namespace bench
