#pragma once

#include <filesystem>

namespace korvia {

// One running copy per user: an exclusive lock on a file in the runtime folder, held for the
// life of the object (the system drops it when the process ends, however it ends).
class SingleInstanceLock {
 public:
  explicit SingleInstanceLock(std::filesystem::path file);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // False when another process holds the lock.
  bool acquired() const { return fd_ >= 0; }
  static std::filesystem::path defaultPath();

 private:
  int fd_ = -1;
};

}  // namespace korvia
