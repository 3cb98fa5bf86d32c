#include "castrx/logger.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "castrx/castrx_require.h"

struct logger_s {
  std::mutex level_mutex;
  int level = LOGGER_WARNING;
  std::mutex cb_mutex;
  logger_callback_t callback = nullptr;
  void* cls = nullptr;
};

logger_t* logger_init() { return new (std::nothrow) logger_s(); }

void logger_destroy(logger_t* logger) { delete logger; }

void logger_set_level(logger_t* logger, int level) {
  CASTRX_REQUIRE(logger);
  std::lock_guard lock(logger->level_mutex);
  logger->level = level;
}

void logger_set_callback(logger_t* logger, logger_callback_t callback, void* cls) {
  CASTRX_REQUIRE(logger);
  std::lock_guard lock(logger->cb_mutex);
  logger->callback = callback;
  logger->cls = cls;
}

void logger_log(logger_t* logger, int level, const char* fmt, ...) {
  if (!logger) return;
  {
    std::lock_guard lock(logger->level_mutex);
    if (level > logger->level) return;
  }
  char buffer[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buffer, sizeof(buffer), fmt, ap);  // cuts at 4095 characters
  va_end(ap);
  std::lock_guard lock(logger->cb_mutex);
  // Without a callback the message has nowhere to go; the service always installs one.
  if (logger->callback) logger->callback(logger->cls, level, buffer);
}
