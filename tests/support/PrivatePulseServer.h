#pragma once

// A private PulseAudio server with null sinks, reached only through PULSE_SERVER (set while it
// runs). ready() is false when pulseaudio is not installed or ended without answering. It can
// be killed and a new one started in its place, on the same socket.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/PulseAudioOutputBackend.h"
#include "support/HeldProcess.h"
#include "support/ServiceStart.h"

extern char** environ;

namespace testsupport {

class PrivatePulseServer {
 public:
  // `moduleLoading` false: a server that loads no module once it runs (as one a system locks
  // down), so no client can make a device on it.
  explicit PrivatePulseServer(const std::vector<std::string>& sinks, bool moduleLoading = true)
      : sinks_(sinks), moduleLoading_(moduleLoading) {
    dir_ = std::filesystem::temp_directory_path() / ("korvia-pulse-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "run");
    start();
  }
  ~PrivatePulseServer() {
    ::unsetenv("PULSE_SERVER");
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ready() const { return ready_; }
  bool installed() const { return installed_; }
  // How the start went, for a skip's or a failure's message.
  const char* startResult() const { return describe(start_); }

  // The server stops answering (as one that is stopped or deadlocked), and answers again.
  void stopAnswering() {
    if (pid_ > 0) stopProcess(pid_);
  }
  void answerAgain() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

  // The server killed (SIGKILL, stopped or not): it is gone, with everything clients had made
  // on it, and its socket file stays behind as a killed server leaves it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
    ready_ = false;
  }
  // A new server on the same socket, with the same sinks, as a desktop starts one again; true
  // once it answers.
  bool start() {
    kill();
    const std::string socket = (dir_ / "native").string();
    std::vector<std::string> args = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "--disable-shm",
        "--log-target=stderr",
        moduleLoading_ ? "--disallow-module-loading=no" : "--disallow-module-loading=yes",
        "-L",
        "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
    for (const auto& sink : sinks_) {
      args.push_back("-L");
      args.push_back("module-null-sink sink_name=" + sink);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server keeps its state in the private folder, not the user's.
    std::vector<std::string> env = {
        "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
        "PULSE_RUNTIME_PATH=" + (dir_ / "run").string(),
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ == 0) return false;
    installed_ = true;
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    // Ready once it answers with every sink made, however long a busy machine takes.
    start_ = waitForService(pid_, [&] {
      return sys::PulseAudioOutputBackend()
                 .devices()
                 .value_or(std::vector<sys::AudioDevice>{})
                 .size() == sinks_.size();
    });
    ready_ = start_ == ServiceStart::Ready;
    return ready_;
  }

  // The processes (/proc/<pid>) running `program` that were started to reach this server: the
  // program's sound guards, told apart from other tests' by the server they were given.
  std::vector<std::filesystem::path> processesOf(const std::string& program) const {
    const std::string server = "PULSE_SERVER=unix:" + (dir_ / "native").string();
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      std::ifstream cmdline(entry.path() / "cmdline");
      std::string first;
      if (!std::getline(cmdline, first, '\0') || first != program) continue;
      std::ifstream environment(entry.path() / "environ");
      for (std::string variable; std::getline(environment, variable, '\0');) {
        if (variable == server) {
          found.push_back(entry.path());
          break;
        }
      }
    }
    return found;
  }

 private:
  std::filesystem::path dir_;
  const std::vector<std::string> sinks_;
  const bool moduleLoading_ = true;
  pid_t pid_ = 0;
  bool installed_ = false;
  ServiceStart start_ = ServiceStart::Hung;
  bool ready_ = false;
};

// The server stopped (SIGSTOP) from construction until resume(), with a hang guard of
// kHoldLimit (see HeldProcess).
class HeldPulseServer : public HeldProcess {
 public:
  static constexpr std::chrono::seconds kHoldLimit{60};
  explicit HeldPulseServer(PrivatePulseServer& server)
      : HeldProcess([&server] { server.stopAnswering(); }, [&server] { server.answerAgain(); },
                    kHoldLimit) {}
};

}  // namespace testsupport

// In a test: skips it where pulseaudio is not installed, fails it where the server started but
// never answered (a set-up that broke is not a reason to pass).
#define KORVIA_REQUIRE_PULSE(server)                                                         \
  do {                                                                                       \
    if (!(server).installed()) GTEST_SKIP() << "pulseaudio is not available here";           \
    ASSERT_TRUE((server).ready()) << "the private sound server: " << (server).startResult(); \
  } while (0)
