#pragma once

// The library's logger: a level filter in front of one host-supplied callback. Safe to use from
// every library thread at once; messages are delivered one at a time.

enum {
  LOGGER_ERR = 3,
  LOGGER_WARNING = 4,
  LOGGER_INFO = 6,
  LOGGER_DEBUG = 7,
};

typedef struct logger_s logger_t;
typedef void (*logger_callback_t)(void* cls, int level, const char* msg);

logger_t* logger_init();
void logger_destroy(logger_t* logger);
void logger_set_level(logger_t* logger, int level);
void logger_set_callback(logger_t* logger, logger_callback_t callback, void* cls);
void logger_log(logger_t* logger, int level, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
