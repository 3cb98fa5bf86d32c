#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace foundation {

// Typed key-value settings. A file-backed store keeps them as one JSON object, rewritten
// atomically soon after every change, so what one process writes the next one reads. Values
// given to registerDefaults answer for keys that were never set and are never written.
//
// Reads and changes are immediate, in memory, on the caller's thread; the disk is never waited
// for there (a write with its fsync can take a tenth of a second). A writer of the file's own,
// one serial queue per file in the process, writes the newest snapshot after a change: changes
// made while a write is under way are covered by one more write. A store opened on a file
// another store of this process is writing first waits for those writes, and a store's end
// waits for its own, so nothing is lost but the write under way when the process crashes.
class UserDefaults {
 public:
  using Json = nlohmann::json;

  // The process's store: $XDG_CONFIG_HOME/Korvia/defaults.json unless replaced.
  static UserDefaults& standard();
  static void setStandard(std::shared_ptr<UserDefaults> defaults);
  static std::shared_ptr<UserDefaults> inMemory();
  static std::shared_ptr<UserDefaults> atPath(const std::filesystem::path& file);

  std::optional<Json> objectForKey(const std::string& key) const;
  bool hasKey(const std::string& key) const { return objectForKey(key).has_value(); }
  // Null when absent or not a string.
  std::optional<std::string> stringForKey(const std::string& key) const;
  // Numbers, booleans and numeric strings convert as the desktop defaults system does; else 0.
  long long integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  // true, non-zero numbers and the strings "YES"/"true"/"1" (any case) are true.
  bool boolForKey(const std::string& key) const;
  std::optional<std::vector<uint8_t>> dataForKey(const std::string& key) const;
  std::optional<Json> arrayForKey(const std::string& key) const;
  std::optional<Json> dictionaryForKey(const std::string& key) const;

  void setObject(const std::string& key, Json value);
  void setString(const std::string& key, const std::string& value) { setObject(key, value); }
  void setInteger(const std::string& key, long long value) { setObject(key, value); }
  void setDouble(const std::string& key, double value) { setObject(key, value); }
  void setBool(const std::string& key, bool value) { setObject(key, value); }
  void setData(const std::string& key, const std::vector<uint8_t>& data);
  // Every key of `values` (an object) at once, with one write of the file; null removes a key.
  void setObjects(const Json& values);
  void removeObject(const std::string& key);
  void registerDefaults(const Json& defaults);

  // Everything stored (not the registered defaults).
  Json storedValues() const;
  // Writes the file now (after any write already under way) and waits; false, with the error
  // logged, when it can't.
  bool synchronize();
  // Waits, at most `limit`, until the file holds every change made so far, writing nothing that
  // is not pending; false when the newest write failed or the time ran out. Quitting ends with it.
  bool flush(
      std::chrono::steady_clock::duration limit = std::chrono::steady_clock::duration::max());
  // Set when the file could not be read as settings: the file was moved aside (the error's
  // message names where) and the store started empty.
  std::optional<Error> loadError() const;
  // The temporary files that ended runs left, removed when the store opened. The program's store
  // opens before its log does, so the start-up logs them once the log is open.
  std::vector<std::filesystem::path> removedTemporaries() const;
  std::optional<std::filesystem::path> path() const { return path_; }

  // For tests: runs on the writer before each write of the file, after the snapshot is taken,
  // so a test can hold the disk up. Null removes it.
  void setBeforeWriteForTesting(std::function<void()> hook);

  explicit UserDefaults(std::optional<std::filesystem::path> file);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

 private:
  struct FileWriter;

  void load();
  // Called with the mutex held, after a change.
  void scheduleWriteLocked();
  // On the writer: writes the newest snapshot (when a queued change still waits for it).
  bool writeSnapshot(bool onlyIfQueued);

  std::optional<std::filesystem::path> path_;
  // Shared by every store of this process on the same file; null without a file.
  std::shared_ptr<FileWriter> writer_;
  mutable std::mutex mutex_;
  Json values_ = Json::object();
  Json registered_ = Json::object();
  std::optional<Error> loadError_;
  std::vector<std::filesystem::path> removedTemporaries_;
  // A write is queued that has not yet taken its snapshot: further changes ride on it.
  bool writeQueued_ = false;
  bool lastWriteOk_ = true;
  std::function<void()> beforeWrite_;
};

}  // namespace foundation
