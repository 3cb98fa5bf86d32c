#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/foundation/Clock.h"
#include "services/KRLogFileManager.h"

namespace korvia {

// A file sink that starts a new file once the current one is a rolling period old (or has
// reached its size limit) and keeps only the newest files. It takes the time from each
// message rather than from the system clock, so the program's scheduler clock (virtual in
// tests) decides when files roll.
class KRRollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Options {
    std::chrono::seconds rollingFrequency{86400};
    size_t maximumNumberOfLogFiles = 7;
    uint64_t maximumFileSize = 10 * 1024 * 1024;  // 0: no limit
    // After a file can't be created, records are dropped for this long before trying again,
    // so an unusable folder costs one attempt now and then instead of one per record.
    std::chrono::seconds retryAfterFailure{60};
  };

  // At start the newest log file is reused when it is younger than the rolling period and
  // below the size limit, as a relaunch within the day keeps writing to the day's file.
  KRRollingFileSink(KRLogFileManager manager, Options options, foundation::WallTime now);

  std::filesystem::path currentLogFilePath();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  bool needsRoll(foundation::WallTime now) const;
  void openNewFile(foundation::WallTime now);

  KRLogFileManager manager_;
  Options options_;
  spdlog::details::file_helper file_;
  bool open_ = false;
  foundation::WallTime created_{};
  std::optional<foundation::WallTime> failedAt_;
};

}  // namespace korvia
