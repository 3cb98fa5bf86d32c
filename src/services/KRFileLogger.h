#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/foundation/Log.h"
#include "services/KRRollingFileSink.h"

namespace spdlog {
class logger;
}

namespace korvia {

// The program's rolling file logger. Once created it receives every KLOG_* record through the
// foundation log and writes those whose level is on in the level word, each with its source
// file, line and function. Times come from the scheduler's wall clock. A record is written as
// one line: control characters and bytes that are not UTF-8 as escapes (\n, \x1b), a message
// over kMaxRecordBytes cut with its length.
class KRFileLogger {
 public:
  // Level flags of the level word: error 1, warning 2, info 4, debug 8, verbose 16.
  static constexpr unsigned kDefaultLevelWord = 0xF;
  static constexpr size_t kMaxRecordBytes = 16 * 1024;
  static unsigned levelFlag(foundation::LogLevel level);

  struct Options {
    std::filesystem::path folder;  // empty: the program's logs folder
    std::string bundleName;        // empty: the program's bundle name
    KRRollingFileSink::Options rolling;
    unsigned levelWord = kDefaultLevelWord;
  };

  explicit KRFileLogger(Options options);
  ~KRFileLogger();
  KRFileLogger(const KRFileLogger&) = delete;
  KRFileLogger& operator=(const KRFileLogger&) = delete;

  std::filesystem::path currentLogFilePath() const;
  const std::filesystem::path& folder() const { return folder_; }

  // Start-up's "initLogTool": creates the process's file logger in the logs folder, one file a
  // day, seven kept, and adds it to the foundation log. Later calls return the same logger.
  static KRFileLogger& initLogTool();

 private:
  struct State;
  std::filesystem::path folder_;
  std::shared_ptr<State> state_;
  uint64_t sinkId_ = 0;
};

}  // namespace korvia
