#pragma once

#include <filesystem>
#include <optional>

namespace korvia {

// One running copy per user: an exclusive lock on a file in the runtime folder, held for the
// life of the object (the system drops it when the process ends, however it ends). The holder
// writes its process id into the file.
class SingleInstanceLock {
 public:
  explicit SingleInstanceLock(std::filesystem::path file);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // False when another process holds the lock, or the file cannot be opened.
  bool acquired() const { return fd_ >= 0; }
  // Another process holds the lock (the file opened, the lock refused).
  bool heldElsewhere() const { return heldElsewhere_; }
  // Tries again to take the lock (after its holder may have ended); true once held.
  bool tryAcquire();
  // The process id the holder wrote into the file; nothing while none is there.
  static std::optional<long> holder(const std::filesystem::path& file);
  const std::filesystem::path& file() const { return file_; }
  static std::filesystem::path defaultPath();

 private:
  std::filesystem::path file_;
  int fd_ = -1;
  bool heldElsewhere_ = false;
};

}  // namespace korvia
