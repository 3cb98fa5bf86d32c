#include "services/KRRollingFileSink.h"

#include <cstdio>

namespace korvia {

namespace fs = std::filesystem;
using foundation::WallTime;

KRRollingFileSink::KRRollingFileSink(KRLogFileManager manager, Options options, WallTime now)
    : manager_(std::move(manager)), options_(options) {
  std::error_code ec;
  fs::create_directories(manager_.logsDirectory(), ec);
  auto files = manager_.sortedLogFilePaths();
  if (files.empty()) return;
  auto created = manager_.creationTimeOfLogFile(files.front().filename().string());
  uintmax_t size = fs::file_size(files.front(), ec);
  if (!created || ec || now < *created || now - *created >= options_.rollingFrequency) return;
  if (options_.maximumFileSize && size >= options_.maximumFileSize) return;
  try {
    file_.open(files.front().string());
    open_ = true;
    created_ = *created;
  } catch (const spdlog::spdlog_ex&) {
    open_ = false;
  }
}

fs::path KRRollingFileSink::currentLogFilePath() {
  std::lock_guard lock(mutex_);
  return open_ ? fs::path(file_.filename()) : fs::path();
}

bool KRRollingFileSink::needsRoll(WallTime now) const {
  if (!open_) return true;
  if (now - created_ >= options_.rollingFrequency) return true;
  return options_.maximumFileSize && file_.size() >= options_.maximumFileSize;
}

void KRRollingFileSink::openNewFile(WallTime now) {
  if (open_) file_.close();
  open_ = false;
  std::error_code ec;
  fs::create_directories(manager_.logsDirectory(), ec);
  // Never the name of a file already there: a roll within the second it was made must not
  // reopen the file it leaves and let it grow past the limit.
  fs::path path = manager_.newLogFilePath(now);
  file_.open(path.string());  // throws spdlog_ex
  open_ = true;
  created_ = now;
  manager_.deleteOldLogFiles(options_.maximumNumberOfLogFiles);
}

void KRRollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  WallTime now = std::chrono::time_point_cast<WallTime::duration>(msg.time);
  if (needsRoll(now)) {
    if (failedAt_ && now >= *failedAt_ && now - *failedAt_ < options_.retryAfterFailure) return;
    try {
      openNewFile(now);
      failedAt_.reset();
    } catch (const spdlog::spdlog_ex& e) {
      failedAt_ = now;
      std::fprintf(stderr, "log file: %s\n", e.what());
      return;
    }
  }
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  file_.write(line);
  // Each record reaches the file at once, so the lines before a crash are not lost.
  file_.flush();
}

void KRRollingFileSink::flush_() {
  if (open_) file_.flush();
}

}  // namespace korvia
