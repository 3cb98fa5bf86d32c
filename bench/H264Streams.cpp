#include "H264Streams.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace bench {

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
