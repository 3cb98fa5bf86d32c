/*
 * Times the ffmpeg command line on a stream held in memory. The stream goes to a temporary file
 * and a child process decodes it with its stderr sent to a log. The figures come from the kernel's
 * usage record for the child and from the bench line in that log. Both files are removed whether
 * or not the child started.
 */
#include "H264Streams.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

FfmpegDecode ffmpegDecode(const H264Stream& stream, const std::string& pixelFormat,
                          const std::string& swsFlags) {
  FfmpegDecode result;
  // The process id keeps two benchmark processes apart; calls within one process share these names
  // and must not overlap.
  const auto base =
      std::filesystem::temp_directory_path() / ("korvia-bench-" + std::to_string(getpid()));
  const auto file = base.string() + ".h264";
  const auto log = base.string() + ".log";
  {
    std::ofstream out(file, std::ios::binary);
    out << stream.config;
    for (const auto& p : stream.pictures) out << p;
  }
  // The decoder is set up as ours is: one thread, low delay, the fast flag. -benchmark prints
  // "bench: utime=..s stime=..s rtime=..s" at info level; -nostats keeps the progress line out
  // of the log.
  std::vector<std::string> args = {
      "ffmpeg",    "-hide_banner", "-nostdin",   "-nostats", "-loglevel",
      "info",      "-benchmark",   "-threads",   "1",        "-flags",
      "low_delay", "-flags2",      "fast",       "-f",       "h264",
      "-i",        file,           "-sws_flags", swsFlags,   "-filter_threads",
      "1",         "-pix_fmt",     pixelFormat,  "-f",       "null",
      "-"};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const auto wall0 = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would add up the children
    // waited for before it.
    wait4(pid, &status, 0, &usage);
    result.processWallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    result.processCpuSeconds = double(usage.ru_utime.tv_sec) +
                               double(usage.ru_utime.tv_usec) / 1e6 +
                               double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    std::ifstream in(log);
    std::string line;
    bool bench = false;
    while (std::getline(in, line)) {
      double u = 0, st = 0, r = 0;
      // utime=1.20s stime=0.05s rtime=1.30s gives 1.25 s of CPU and 1.30 s of wall time.
      if (std::sscanf(line.c_str(), "bench: utime=%lfs stime=%lfs rtime=%lfs", &u, &st, &r) == 3) {
        result.cpuSeconds = u + st;
        result.wallSeconds = r;
        bench = true;
      }
    }
    // A zero exit without a bench line still counts as not run.
    result.ran = bench && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::filesystem::remove(file);
  std::filesystem::remove(log);
  return result;
}

}  // namespace bench
