#include "services/KRFileLogger.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include <mutex>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PeerText.h"
#include "platform/foundation/Scheduler.h"

namespace korvia {

struct KRFileLogger::State {
  std::shared_ptr<KRRollingFileSink> sink;
  std::shared_ptr<spdlog::logger> logger;
  unsigned levelWord;

  void write(const foundation::LogRecord& record) {
    if (!(levelWord & levelFlag(record.level))) return;
    spdlog::level::level_enum level = spdlog::level::info;
    switch (record.level) {
      case foundation::LogLevel::Error: level = spdlog::level::err; break;
      case foundation::LogLevel::Warning: level = spdlog::level::warn; break;
      case foundation::LogLevel::Info: level = spdlog::level::info; break;
      case foundation::LogLevel::Debug: level = spdlog::level::debug; break;
      case foundation::LogLevel::Verbose: level = spdlog::level::trace; break;
    }
    // Whatever a caller passed on from a peer, a record is one line of plain text, and no
    // record is so long that the file's size limit stops meaning what it says.
    const std::string text = foundation::logSafeText(record.message, kMaxRecordBytes);
    logger->log(foundation::wallNow(),
                spdlog::source_loc{record.file, record.line, record.function}, level,
                spdlog::string_view_t(text));
  }
};

unsigned KRFileLogger::levelFlag(foundation::LogLevel level) {
  switch (level) {
    case foundation::LogLevel::Error: return 1;
    case foundation::LogLevel::Warning: return 2;
    case foundation::LogLevel::Info: return 4;
    case foundation::LogLevel::Debug: return 8;
    case foundation::LogLevel::Verbose: return 16;
  }
  return 0;
}

KRFileLogger::KRFileLogger(Options options)
    : folder_(options.folder.empty() ? foundation::Paths::logsFolder() : options.folder) {
  auto state = std::make_shared<State>();
  state->levelWord = options.levelWord;
  state->sink = std::make_shared<KRRollingFileSink>(KRLogFileManager(folder_, options.bundleName),
                                                    options.rolling, foundation::wallNow());
  // Time, level, source file:line, function, then the message.
  state->sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%d %H:%M:%S.%e %z [%l] %s:%# %!: %v", spdlog::pattern_time_type::local));
  state->logger = std::make_shared<spdlog::logger>("korvia", state->sink);
  state->logger->set_level(spdlog::level::trace);  // the level word filters
  state_ = state;
  // The sink holds the state, not this object, so a record already on its way when the logger
  // goes away still finds a live file.
  sinkId_ = foundation::addLogSink([state](const foundation::LogRecord& r) { state->write(r); });
}

KRFileLogger::~KRFileLogger() {
  foundation::removeLogSink(sinkId_);
  state_->logger->flush();
}

std::filesystem::path KRFileLogger::currentLogFilePath() const {
  return state_->sink->currentLogFilePath();
}

KRFileLogger& KRFileLogger::initLogTool() {
  static KRFileLogger logger(Options{});
  return logger;
}

}  // namespace korvia
