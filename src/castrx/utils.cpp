/*
 * Splits a string in place by cutting it at each separator, so the text must be writable.
 */
#include "castrx/utils.h"

#include <cstring>

char* utils_strsep(char** cursor, const char* separator) {
  if (!cursor || !*cursor) return nullptr;
  char* start = *cursor;
  char* hit = std::strstr(start, separator);
  if (!hit) {
    *cursor = nullptr;
    return start;
  }
  *hit = '\0';
  *cursor = hit + std::strlen(separator);
  return start;
}
