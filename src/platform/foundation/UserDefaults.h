#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace foundation {

// Typed key-value settings. A file-backed store keeps them as one JSON object, rewritten
// atomically on every change, so what one process writes the next one reads. Values given to
// registerDefaults answer for keys that were never set and are never written.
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
  // Writes the file now; false with the error when it can't.
  bool synchronize();
  // Set when the file could not be read as settings: the file was moved aside (the error's
  // message names where) and the store started empty.
  std::optional<Error> loadError() const;
  std::optional<std::filesystem::path> path() const { return path_; }

  explicit UserDefaults(std::optional<std::filesystem::path> file);

 private:
  void load();
  bool writeLocked();

  std::optional<std::filesystem::path> path_;
  mutable std::mutex mutex_;
  Json values_ = Json::object();
  Json registered_ = Json::object();
  std::optional<Error> loadError_;
};

}  // namespace foundation
