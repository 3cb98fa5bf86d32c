/*
 * Builds log file names from a creation time and parses them back, so that the order of the files
 * comes from their names first and from the disk only as a fallback. partsOfLogFile is the shared
 * parser: newLogFilePath uses it to number files of the same second, sortedLogFilePaths to order
 * the list whose tail deleteOldLogFiles removes. The folder is read afresh on each call, and a
 * directory that can't be opened counts as empty.
 */
#include "services/KRLogFileManager.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/foundation/ProcessInfo.h"

namespace korvia {

namespace fs = std::filesystem;
using foundation::WallTime;

namespace {
constexpr const char* kTimeFormat = "%Y-%m-%d-%H-%M-%S";
constexpr size_t kTimeLength = 19;  // yyyy-MM-dd-HH-mm-ss
}  // namespace

KRLogFileManager::KRLogFileManager(fs::path logsDirectory, std::string bundleName)
    : logsDirectory_(std::move(logsDirectory)),
      bundleName_(bundleName.empty() ? foundation::ProcessInfo::bundleName()
                                     : std::move(bundleName)) {}

std::string KRLogFileManager::newLogFileName(WallTime creation) const {
  std::time_t t = std::chrono::system_clock::to_time_t(creation);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, kTimeFormat, &local);
  return bundleName_ + "-" + stamp + ".log";
}

fs::path KRLogFileManager::newLogFilePath(WallTime creation) const {
  const std::string name = newLogFileName(creation);
  const std::string stem = name.substr(0, name.size() - 4);  // without ".log"
  // Past the highest "-N" of the second, not into a gap: a name freed by a deleted file would
  // sort as the oldest of the second, and go at the next clean-up while written to.
  std::optional<unsigned> highest;
  std::error_code ec;
  for (fs::directory_iterator it(logsDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string other = it->path().filename().string();
    if (other.rfind(stem, 0) != 0) continue;
    auto parts = partsOfLogFile(other);
    // Compared as text, not as times: creation may carry fractions of a second, and the hour
    // repeated when summer time ends gives two times the same name.
    if (parts && newLogFileName(parts->created) == name) {
      // The plain name counts as 0, so alone it leads to "-1"; with "-2" also present the next
      // file gets "-3".
      highest = std::max(highest.value_or(0), parts->sequence);
    }
  }
  if (!highest) return logsDirectory_ / name;
  return logsDirectory_ / (stem + "-" + std::to_string(*highest + 1) + ".log");
}

bool KRLogFileManager::isLogFile(std::string_view name) const {
  std::string head = bundleName_ + "-";
  return name.size() >= head.size() + 4 && name.substr(0, head.size()) == head &&
         name.substr(name.size() - 4) == ".log";
}

std::optional<WallTime> KRLogFileManager::creationTimeOfLogFile(std::string_view name) const {
  auto parts = partsOfLogFile(name);
  if (!parts) return std::nullopt;
  return parts->created;
}

std::optional<KRLogFileManager::NameParts> KRLogFileManager::partsOfLogFile(
    std::string_view name) const {
  if (!isLogFile(name)) return std::nullopt;
  // The 5 stands for the "-" and ".log": "App-2024-01-02-03-04-05.log" has 27 characters, and 27 -
  // 3 - 5 leaves the 19 of the time.
  std::string stamp(name.substr(bundleName_.size() + 1, name.size() - bundleName_.size() - 5));
  NameParts parts;
  if (stamp.size() > kTimeLength + 1 && stamp[kTimeLength] == '-') {
    const std::string digits = stamp.substr(kTimeLength + 1);
    // Nine digits at most keep the number within unsigned. Leading zeros are refused because
    // newLogFilePath never writes them.
    if (digits.size() > 9 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    parts.sequence = static_cast<unsigned>(std::stoul(digits));
    stamp.resize(kTimeLength);
  }
  if (stamp.size() != kTimeLength) return std::nullopt;
  std::tm local{};
  const char* end = strptime(stamp.c_str(), kTimeFormat, &local);
  if (!end || *end != '\0') return std::nullopt;
  // Lets mktime work out whether summer time applied; a plain 0 would read summer stamps as
  // standard time.
  local.tm_isdst = -1;
  std::time_t t = std::mktime(&local);
  if (t == -1) return std::nullopt;
  parts.created = std::chrono::system_clock::from_time_t(t);
  return parts;
}

std::vector<fs::path> KRLogFileManager::sortedLogFilePaths() const {
  struct Found {
    fs::path path;
    WallTime created;
    unsigned sequence;
  };
  std::vector<Found> found;
  std::error_code ec;
  for (fs::directory_iterator it(logsDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!isLogFile(name) || !it->is_regular_file(ec)) continue;
    auto parts = partsOfLogFile(name);
    // The name has the right start and end but no readable time. If the file's date can't be read
    // either, the epoch makes it the oldest and so the first to be deleted.
    if (!parts) {
      auto mtime = it->last_write_time(ec);
      parts = NameParts{ec ? WallTime{}
                           : std::chrono::time_point_cast<WallTime::duration>(
                                 std::chrono::file_clock::to_sys(mtime)),
                        0};
    }
    found.push_back({it->path(), parts->created, parts->sequence});
  }
  // Sequences compare as numbers, so "-10" is newer than "-9", which text order would reverse.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.created != b.created) return a.created > b.created;
    if (a.sequence != b.sequence) return a.sequence > b.sequence;
    return a.path.filename() > b.path.filename();
  });
  std::vector<fs::path> paths;
  for (auto& f : found) paths.push_back(std::move(f.path));
  return paths;
}

size_t KRLogFileManager::deleteOldLogFiles(size_t keep) const {
  auto paths = sortedLogFilePaths();
  size_t deleted = 0;
  // With 9 files and keep at 7, indices 7 and 8 go. A file that has already vanished is neither
  // counted nor reported.
  for (size_t i = keep; i < paths.size(); ++i) {
    std::error_code ec;
    if (fs::remove(paths[i], ec)) {
      ++deleted;
    } else if (ec) {
      // Not through the log: this runs inside the file logger while it rolls.
      std::fprintf(stderr, "cannot delete old log file %s: %s\n", paths[i].c_str(),
                   ec.message().c_str());
    }
  }
  return deleted;
}

}  // namespace korvia
