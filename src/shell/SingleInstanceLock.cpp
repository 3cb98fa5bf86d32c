/*
 * Takes a non-blocking flock on a file and keeps the descriptor open for as long as the lock is
 * held: fd_ is set only once the lock is taken. The constructor tries once, and tryAcquire can be
 * called again after a refusal.
 */
#include "shell/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProcessInfo.h"

namespace korvia {

std::filesystem::path SingleInstanceLock::defaultPath() {
  return foundation::Paths::runtimeDir() / (foundation::ProcessInfo::bundleIdentifier() + ".lock");
}

SingleInstanceLock::SingleInstanceLock(std::filesystem::path file) : file_(std::move(file)) {
  tryAcquire();
}

bool SingleInstanceLock::tryAcquire() {
  if (fd_ >= 0) return true;
  // Opened without O_TRUNC, since a refused start must not wipe the holder's process id.
  int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    KLOG_WARN("single copy: can't open %s", file_.c_str());
    heldElsewhere_ = false;
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is read before close, which may change it.
    heldElsewhere_ = errno == EWOULDBLOCK;
    ::close(fd);
    return false;
  }
  // The holder's process id, for whoever looks.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    ssize_t ignored = ::write(fd, pid.data(), pid.size());
    (void)ignored;
  }
  fd_ = fd;
  heldElsewhere_ = false;
  return true;
}

std::optional<long> SingleInstanceLock::holder(const std::filesystem::path& file) {
  std::ifstream in(file);
  long pid = 0;
  // Empty for the moment between the holder's lock and its write.
  if (in >> pid && pid > 0) return pid;
  return std::nullopt;
}

SingleInstanceLock::~SingleInstanceLock() {
  // Closing drops the lock; the file itself stays.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace korvia
