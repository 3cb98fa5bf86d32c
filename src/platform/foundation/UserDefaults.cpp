#include "platform/foundation/UserDefaults.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "platform/foundation/DispatchQueue.h"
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

// Atomic replacement: a reader (or the next launch) sees the old file or the new one, whole.
bool writeFile(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::path tmp = path;
  // One writer per file in this process, so the name is this process's alone.
  tmp += ".tmp-" + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    KLOG_ERROR("cannot write settings to %s", tmp.c_str());
    return false;
  }
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    KLOG_ERROR("cannot save settings to %s", path.c_str());
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// A run killed between writing its temporary file and renaming it leaves the file behind for
// good. Its name carries the writer's process id: one whose process is gone (or is this one,
// which writes nothing before it has read the file) is removed; a live writer's is left to it.
// Answers the files removed.
std::vector<fs::path> removeLeftoverTemporaries(const fs::path& path) {
  const std::string prefix = path.filename().string() + ".tmp-";
  std::vector<fs::path> removedFiles;
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid != getpid() && pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM)) continue;
    std::error_code removed;
    if (fs::remove(it->path(), removed)) removedFiles.push_back(it->path());
  }
  return removedFiles;
}

// Waits, at most `limit`, until everything queued on `queue` before now has run.
bool waitForQueue(DispatchQueue& queue, std::chrono::steady_clock::duration limit) {
  if (queue.isCurrent()) return true;
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  queue.async([done] { done->set_value(); });
  if (limit == std::chrono::steady_clock::duration::max()) {
    future.wait();
    return true;
  }
  return future.wait_for(limit) == std::future_status::ready;
}

std::mutex gStandardMutex;
std::shared_ptr<UserDefaults> gStandard;

}  // namespace

// The one serial queue that writes a given file, shared by every store of this process on it:
// writes of the file never overlap, and a store opened later queues its load behind them.
struct UserDefaults::FileWriter {
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("com.korvia.UserDefaults");

  static std::shared_ptr<FileWriter> forPath(const fs::path& path) {
    // Never destroyed: a store may end while statics are torn down.
    static auto* mutex = new std::mutex;
    static auto* writers = new std::map<std::string, std::weak_ptr<FileWriter>>;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    const std::string key = (ec ? path : absolute).lexically_normal().string();
    std::lock_guard lock(*mutex);
    std::erase_if(*writers, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = (*writers)[key];
    auto writer = slot.lock();
    if (!writer) {
      writer = std::make_shared<FileWriter>();
      slot = writer;
    }
    return writer;
  }
};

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
  if (!path_) return;
  writer_ = FileWriter::forPath(*path_);
  // Behind every write of the file already queued, so what another store of this process set
  // is read back.
  writer_->queue->sync([this] {
    removedTemporaries_ = removeLeftoverTemporaries(*path_);
    load();
  });
}

UserDefaults::~UserDefaults() {
  // Queued writes name this store.
  if (writer_) writer_->queue->sync([] {});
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
  scheduleWriteLocked();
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
  scheduleWriteLocked();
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
  if (!writer_) return true;
  bool ok = false;
  writer_->queue->sync([&] { ok = writeSnapshot(/*onlyIfQueued=*/false); });
  return ok;
}

bool UserDefaults::flush(std::chrono::steady_clock::duration limit) {
  if (!writer_) return true;
  if (!waitForQueue(*writer_->queue, limit)) return false;
  std::lock_guard lock(mutex_);
  return lastWriteOk_;
}

std::optional<Error> UserDefaults::loadError() const {
  std::lock_guard lock(mutex_);
  return loadError_;
}

std::vector<fs::path> UserDefaults::removedTemporaries() const {
  std::lock_guard lock(mutex_);
  return removedTemporaries_;
}

void UserDefaults::setBeforeWriteForTesting(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  beforeWrite_ = std::move(hook);
}

void UserDefaults::scheduleWriteLocked() {
  if (!writer_ || writeQueued_) return;
  writeQueued_ = true;
  // Queued under the lock: once a change returns, a flush finds its write queued.
  writer_->queue->async([this] { writeSnapshot(/*onlyIfQueued=*/true); });
}

bool UserDefaults::writeSnapshot(bool onlyIfQueued) {
  std::string text;
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    // A synchronize since the change was queued wrote it already.
    if (onlyIfQueued && !writeQueued_) return lastWriteOk_;
    // Every change made from here on queues a write of its own.
    writeQueued_ = false;
    text = values_.dump(2);
    hook = beforeWrite_;
  }
  if (hook) hook();
  const bool ok = writeFile(*path_, text);
  std::lock_guard lock(mutex_);
  lastWriteOk_ = ok;
  return ok;
}

}  // namespace foundation
