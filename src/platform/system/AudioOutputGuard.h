#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sys {

// A small process (the program korvia-output-guard) that outlives this one: when this process
// ends without having removed its virtual output device (killed, crashed), the guard removes
// it and puts the default output back on the device the user had, within a moment of the end.
//
// The guard's standard input is one end of a socket pair whose other end only this process
// holds (close-on-exec, so no program it starts inherits it). However this process ends, the
// system closes that end; the guard reads the end of input and acts. Told "done" first, it
// ends without touching anything. It detaches into a session of its own (so a terminal's
// Ctrl+C or hang-up, which this process answers with its own clean-up, does not end it first,
// and it is never this process's child to collect).
//
// The guard can end first (killed from outside): its end of the socket closes with it. A
// thread of this object's own waits for that hang-up and starts a new guard over the same
// device and module at once, and logs it, so that the device is never left unwatched while
// it exists. The module's argument still records the output to go back to, so the new guard
// puts back what the first would have. A guard that keeps ending as soon as it starts (a
// broken program) is replaced at most kMaxReplacements times a minute; then the device is left
// unwatched, and logged, rather than spawning without end.
class AudioOutputGuard {
 public:
  // Starts the guard over the sound server's module `module`, which made the virtual output
  // device `device`. None when the program cannot start. The guard reaches the server the
  // environment names, as this process does.
  static std::unique_ptr<AudioOutputGuard> start(const std::string& device, uint32_t module);

  AudioOutputGuard(const AudioOutputGuard&) = delete;
  AudioOutputGuard& operator=(const AudioOutputGuard&) = delete;
  // Without release(), the guard acts now, as it would at this process's end.
  ~AudioOutputGuard();

  // The device is gone: the guard ends without touching anything, and none is started again.
  void release();

  uint32_t module() const { return module_; }

  // Whether a guard watches the device now (false once replacing it was given up).
  bool watching();

  static constexpr int kMaxReplacements = 5;

  // The guard program; by default "korvia-output-guard" beside the running program.
  static void setProgram(std::filesystem::path program);
  static std::filesystem::path program();

 private:
  AudioOutputGuard(std::string device, uint32_t module, int socket, int wake);

  // Starts the program; this process's end of its socket, or -1 (logged).
  static int spawn(const std::string& device, uint32_t module);
  // Waits for the guard's hang-up (or the wake from the destructor) and starts a new guard.
  void watch();

  const std::string device_;
  const uint32_t module_;
  const int wake_;  // an eventfd: the destructor stops the watching thread
  std::mutex mutex_;
  int socket_;  // -1 once no guard could be started again
  bool released_ = false;
  std::vector<std::chrono::steady_clock::time_point> replacements_;  // the last minute's
  std::thread watcher_;
};

}  // namespace sys
