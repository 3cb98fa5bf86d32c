#include "shell/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProcessInfo.h"

namespace korvia {

std::filesystem::path SingleInstanceLock::defaultPath() {
  return foundation::Paths::runtimeDir() / (foundation::ProcessInfo::bundleIdentifier() + ".lock");
}

SingleInstanceLock::SingleInstanceLock(std::filesystem::path file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    KLOG_WARN("single copy: can't open %s", file.c_str());
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  // The holder's process id, for whoever looks.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    ssize_t ignored = ::write(fd, pid.data(), pid.size());
    (void)ignored;
  }
  fd_ = fd;
}

SingleInstanceLock::~SingleInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace korvia
