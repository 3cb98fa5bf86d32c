/*
 * Keeps a helper process running, tied to this one by a socket pair, and replaces it when it ends
 * too early. start() makes an eventfd and has spawn() launch the process; the object then runs
 * watch() on its own thread, which sleeps in poll() on both descriptors. A hang-up on the socket
 * leads back to spawn(), while a write to the eventfd ends the thread. The callers and that thread
 * share the socket and the released flag under mutex_, so release() has to come before destruction
 * once the device is gone.
 */
#include "platform/system/AudioOutputGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/Log.h"

extern char** environ;

namespace sys {
namespace {

// Guards gProgram, which watcher threads read through spawn() while setProgram() may be changing
// it.
std::mutex gProgramMutex;
std::filesystem::path gProgram;

// When the link can't be read the bare name is returned; posix_spawn() does not search PATH, so
// that name is then looked up in the current directory.
std::filesystem::path besideThisProgram() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("korvia-output-guard")
            : self.parent_path() / "korvia-output-guard";
}

}  // namespace

void AudioOutputGuard::setProgram(std::filesystem::path program) {
  std::lock_guard lock(gProgramMutex);
  gProgram = std::move(program);
}

std::filesystem::path AudioOutputGuard::program() {
  std::lock_guard lock(gProgramMutex);
  return gProgram.empty() ? besideThisProgram() : gProgram;
}

std::unique_ptr<AudioOutputGuard> AudioOutputGuard::start(const std::string& device,
                                                          uint32_t module) {
  // Made before the process, so a failure here leaves no guard running without an owner.
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    KLOG_WARN("audio output: no guard for %s: eventfd: %s", device.c_str(), std::strerror(errno));
    return nullptr;
  }
  const int socket = spawn(device, module);
  if (socket < 0) {
    ::close(wake);
    return nullptr;
  }
  return std::unique_ptr<AudioOutputGuard>(new AudioOutputGuard(device, module, socket, wake));
}

AudioOutputGuard::AudioOutputGuard(std::string device, uint32_t module, int socket, int wake)
    : device_(std::move(device)), module_(module), wake_(wake), socket_(socket) {
  // Started in the body, when every member the thread uses has been constructed.
  watcher_ = std::thread([this] { watch(); });
}

// Both ends are close-on-exec; the duplicate placed on the child's standard input is not, so only
// that one survives the exec. This process closes its copy of ends[1] even on failure: while it
// stayed open, the guard's end would never show a hang-up.
int AudioOutputGuard::spawn(const std::string& device, uint32_t module) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    KLOG_WARN("audio output: no guard for %s: socket pair: %s", device.c_str(),
              std::strerror(errno));
    return -1;
  }
  const std::string path = program().string();
  const std::string moduleText = std::to_string(module);
  std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>(device.c_str()),
                             const_cast<char*>(moduleText.c_str()), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Standard error stays this program's: where a desktop session keeps it, the guard's one
  // line about what it did is kept too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  // Blocked and ignored signals are inherited across exec, so both are reset for the child; the
  // flags below are what put these attributes into effect.
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  // The error number is returned, not left in errno, hence strerror(spawned) below.
  int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  // The program hands over to a copy of itself that lives on alone and ends at once.
  if (spawned == 0) {
    const int status = foundation::waitChild(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) spawned = ECHILD;
  }
  if (spawned != 0) {
    ::close(ends[0]);
    KLOG_WARN("audio output: no guard for %s: can't start %s: %s", device.c_str(), path.c_str(),
              std::strerror(spawned));
    return -1;
  }
  KLOG_INFO("audio output: a guard watches virtual device %s (module %u)", device.c_str(), module);
  return ends[0];
}

void AudioOutputGuard::watch() {
  for (;;) {
    int socket = -1;
    {
      // Copied so that poll() runs without the lock and release() is not held up. The copy stays
      // valid because only this thread replaces the socket.
      std::lock_guard lock(mutex_);
      socket = socket_;
    }
    pollfd watched[2] = {{wake_, POLLIN, 0}, {socket, POLLIN | POLLRDHUP, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      KLOG_WARN("audio output: no longer watching the guard of %s: poll: %s", device_.c_str(),
                std::strerror(errno));
      return;
    }
    if (watched[0].revents != 0) return;  // this object is going
    if (watched[1].revents == 0) continue;
    // The guard writes nothing: what can be read is its end of the socket closing.
    char ignored[16];
    // Zero means end of input; errors other than these two also count as the guard having ended.
    const ssize_t n = ::recv(socket, ignored, sizeof ignored, MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;

    std::lock_guard lock(mutex_);
    if (released_) return;  // it ended as told
    const auto now = std::chrono::steady_clock::now();
    // With replacements at 0, 1, 2, 3 and 4 s, a hang-up at 5 s finds five and gives up; at 61 s
    // the first has been dropped, four remain and a new guard starts.
    std::erase_if(replacements_, [&](auto at) { return now - at > std::chrono::minutes(1); });
    if (replacements_.size() >= kMaxReplacements) {
      KLOG_WARN(
          "audio output: the guard of virtual device %s (module %u) keeps ending as it starts; "
          "no new one (the next start removes what a crash leaves)",
          device_.c_str(), module_);
      ::close(socket_);
      socket_ = -1;
      return;
    }
    replacements_.push_back(now);
    KLOG_WARN(
        "audio output: the guard of virtual device %s (module %u) ended before the device "
        "was removed; starting a new one",
        device_.c_str(), module_);
    ::close(socket_);
    // Still under the lock, so a release() arriving now waits and sends its word to the new guard.
    socket_ = spawn(device_, module_);
    if (socket_ < 0) return;  // logged: the next start removes what a crash leaves
  }
}

bool AudioOutputGuard::watching() {
  std::lock_guard lock(mutex_);
  return socket_ >= 0;
}

void AudioOutputGuard::release() {
  std::lock_guard lock(mutex_);
  if (released_) return;
  released_ = true;
  static constexpr char kDone[] = "done\n";
  // MSG_NOSIGNAL turns a write to a guard already gone into an error instead of a SIGPIPE; the
  // terminating null is not sent.
  if (socket_ < 0 || ::send(socket_, kDone, sizeof kDone - 1, MSG_NOSIGNAL) != sizeof kDone - 1) {
    KLOG_WARN("audio output: the guard of module %u did not take its release", module_);
  }
}

AudioOutputGuard::~AudioOutputGuard() {
  const uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  // The thread must have ended before the descriptors it polls are closed; after this, socket_
  // needs no lock.
  watcher_.join();
  if (socket_ >= 0) ::close(socket_);
  ::close(wake_);
}

}  // namespace sys
