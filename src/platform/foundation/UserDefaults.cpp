#include "platform/foundation/UserDefaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

namespace foundation {

namespace fs = std::filesystem;

namespace {

// Binary values are kept as {"$data": "<base64>"} inside the JSON file.
constexpr const char* kDataKey = "$data";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode64(const std::vector<uint8_t>& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = in[i] << 16;
    if (i + 1 < in.size()) v |= in[i + 1] << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> decode64(const std::string& in) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const char* p = std::find(kAlphabet, kAlphabet + 64, c);
    if (p == kAlphabet + 64) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(p - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string timestamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

std::mutex gStandardMutex;
std::shared_ptr<UserDefaults> gStandard;

}  // namespace

UserDefaults& UserDefaults::standard() {
  std::lock_guard lock(gStandardMutex);
  if (!gStandard) gStandard = atPath(Paths::configDir() / "defaults.json");
  return *gStandard;
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
  std::lock_guard lock(gStandardMutex);
  gStandard = std::move(defaults);
}

std::shared_ptr<UserDefaults> UserDefaults::inMemory() {
  return std::make_shared<UserDefaults>(std::nullopt);
}

std::shared_ptr<UserDefaults> UserDefaults::atPath(const fs::path& file) {
  return std::make_shared<UserDefaults>(file);
}

UserDefaults::UserDefaults(std::optional<fs::path> file) : path_(std::move(file)) {
  if (path_) load();
}

void UserDefaults::load() {
  std::error_code ec;
  if (!fs::exists(*path_, ec)) return;
  std::ifstream in(*path_);
  std::stringstream ss;
  ss << in.rdbuf();
  Json parsed = Json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    values_ = std::move(parsed);
    return;
  }
  // Keep the damaged file for the user to inspect instead of overwriting it on the next write.
  fs::path aside = *path_;
  aside += ".corrupt-" + timestamp();
  fs::rename(*path_, aside, ec);
  loadError_ = Error{"com.korvia.UserDefaults", 1,
                     "settings file could not be read and was moved to " + aside.string()};
  KLOG_ERROR("%s", loadError_->message.c_str());
}

std::optional<UserDefaults::Json> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (auto it = values_.find(key); it != values_.end()) return *it;
  if (auto it = registered_.find(key); it != registered_.end()) return *it;
  return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  // Numbers read as strings, as the desktop defaults system does.
  if (v->is_number_integer()) return std::to_string(v->get<long long>());
  if (v->is_number()) return v->dump();
  return std::nullopt;
}

long long UserDefaults::integerForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return 0;
  if (v->is_number_integer() || v->is_number_unsigned()) return v->get<long long>();
  if (v->is_number_float()) return static_cast<long long>(v->get<double>());
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_string()) {
    try {
      return std::stoll(v->get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return 0;
  if (v->is_number()) return v->get<double>();
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_string()) {
    try {
      return std::stod(v->get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    auto s = lower(v->get<std::string>());
    return s == "yes" || s == "true" || (!s.empty() && std::atoi(s.c_str()) != 0);
  }
  return false;
}

std::optional<std::vector<uint8_t>> UserDefaults::dataForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v || !v->is_object() || !v->contains(kDataKey) || !(*v)[kDataKey].is_string()) {
    return std::nullopt;
  }
  return decode64((*v)[kDataKey].get<std::string>());
}

std::optional<UserDefaults::Json> UserDefaults::arrayForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v || !v->is_array()) return std::nullopt;
  return v;
}

std::optional<UserDefaults::Json> UserDefaults::dictionaryForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v || !v->is_object() || v->contains(kDataKey)) return std::nullopt;
  return v;
}

void UserDefaults::setObject(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  if (value.is_null()) {
    values_.erase(key);
  } else {
    values_[key] = std::move(value);
  }
  writeLocked();
}

void UserDefaults::setObjects(const Json& values) {
  if (!values.is_object()) return;
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : values.items()) {
    if (value.is_null()) {
      values_.erase(key);
    } else {
      values_[key] = value;
    }
  }
  writeLocked();
}

void UserDefaults::setData(const std::string& key, const std::vector<uint8_t>& data) {
  setObject(key, Json{{kDataKey, encode64(data)}});
}

void UserDefaults::removeObject(const std::string& key) { setObject(key, nullptr); }

void UserDefaults::registerDefaults(const Json& defaults) {
  std::lock_guard lock(mutex_);
  if (!defaults.is_object()) return;
  for (auto& [k, v] : defaults.items()) registered_[k] = v;
}

UserDefaults::Json UserDefaults::storedValues() const {
  std::lock_guard lock(mutex_);
  return values_;
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  return writeLocked();
}

std::optional<Error> UserDefaults::loadError() const {
  std::lock_guard lock(mutex_);
  return loadError_;
}

bool UserDefaults::writeLocked() {
  if (!path_) return true;
  std::error_code ec;
  fs::create_directories(path_->parent_path(), ec);
  fs::path tmp = *path_;
  tmp += ".tmp-" + std::to_string(getpid());
  std::string text = values_.dump(2);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    KLOG_ERROR("cannot write settings to %s", tmp.c_str());
    return false;
  }
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || std::rename(tmp.c_str(), path_->c_str()) != 0) {
    KLOG_ERROR("cannot save settings to %s", path_->c_str());
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace foundation
