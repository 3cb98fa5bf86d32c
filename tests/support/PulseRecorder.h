#pragma once

// Another program recording a source of the sound server the environment names (parec's raw
// float stereo on a pipe), as a user's recording or call program would, and what it heard.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/audiofake/FakeAudioReceiver.h"

extern char** environ;

namespace testsupport {

class PulseRecorder {
 public:
  explicit PulseRecorder(const std::string& source) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {
        "parec", "--device=" + source, "--format=float32le", "--rate=44100", "--channels=2",
        "--raw", "--latency-msec=20"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (::posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    fd_ = out[0];
  }
  ~PulseRecorder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  PulseRecorder(const PulseRecorder&) = delete;
  PulseRecorder& operator=(const PulseRecorder&) = delete;

  bool running() const { return pid_ > 0; }
  // Takes what comes within `ms` (the left channel).
  void listen(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char chunk[8192];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return;
    pending_.insert(pending_.end(), chunk, chunk + n);
    const size_t frames = pending_.size() / 8;
    for (size_t i = 0; i < frames; ++i) {
      float v;
      std::memcpy(&v, pending_.data() + i * 8, 4);
      left_.push_back(v);
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(frames * 8));
  }
  // Whether the last half second heard is a clear tone of `frequency` (within 10 Hz).
  bool hearsTone(double frequency) {
    if (left_.size() < kHalfSecond) return false;
    const std::vector<float> tail(left_.end() - long(kHalfSecond), left_.end());
    frequency_ = fakeaudio::FakeAudioReceiver::dominantFrequency(tail);
    level_ = fakeaudio::FakeAudioReceiver::rms(tail);
    return std::abs(frequency_ - frequency) < 10 && level_ > 0.1;
  }
  // What was heard, for a failure's message.
  std::string heard() const {
    return std::to_string(left_.size()) + " samples recorded, last " + std::to_string(frequency_) +
           " Hz at " + std::to_string(level_);
  }

 private:
  static constexpr size_t kHalfSecond = 22050;
  pid_t pid_ = 0;
  int fd_ = -1;
  std::vector<char> pending_;
  std::vector<float> left_;
  double frequency_ = 0, level_ = 0;
};

}  // namespace testsupport
