#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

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

  // The device is gone: the guard ends without touching anything.
  void release();

  uint32_t module() const { return module_; }

  // The guard program; by default "korvia-output-guard" beside the running program.
  static void setProgram(std::filesystem::path program);
  static std::filesystem::path program();

 private:
  AudioOutputGuard(int socket, uint32_t module) : socket_(socket), module_(module) {}

  int socket_;
  uint32_t module_;
  bool released_ = false;
};

}  // namespace sys
