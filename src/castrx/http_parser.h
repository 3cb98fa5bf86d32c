#pragma once

#include <cstddef>
#include <cstdint>

// Incremental parser for RTSP and HTTP requests (responses are never read). Bytes may be split
// between calls anywhere; the result is the same. Pieces of the URL, header names and values and
// the body go to data callbacks as they arrive; a callback that returns non-zero stops the parser
// with the matching callback error.

enum http_errno {
  HPE_OK = 0,
  HPE_CB_message_begin,
  HPE_CB_url,
  HPE_CB_header_field,
  HPE_CB_header_value,
  HPE_CB_headers_complete,
  HPE_CB_body,
  HPE_CB_message_complete,
  HPE_INVALID_EOF_STATE,
  HPE_HEADER_OVERFLOW,
  HPE_CLOSED_CONNECTION,
  HPE_INVALID_VERSION,
  HPE_INVALID_STATUS,
  HPE_INVALID_METHOD,
  HPE_INVALID_URL,
  HPE_INVALID_HOST,
  HPE_INVALID_PORT,
  HPE_INVALID_PATH,
  HPE_INVALID_QUERY_STRING,
  HPE_INVALID_FRAGMENT,
  HPE_LF_EXPECTED,
  HPE_INVALID_HEADER_TOKEN,
  HPE_INVALID_CONTENT_LENGTH,
  HPE_INVALID_CHUNK_SIZE,
  HPE_INVALID_CONSTANT,
  HPE_INVALID_INTERNAL_STATE,
  HPE_STRICT,
  HPE_PAUSED,
  HPE_UNKNOWN,
};

// Bytes from the start of a request to the end of its headers that are accepted.
constexpr uint32_t HTTP_MAX_HEADER_SIZE = 80 * 1024;

enum http_parser_flags : uint8_t {
  F_CHUNKED = 1 << 0,
  F_CONNECTION_KEEP_ALIVE = 1 << 1,
  F_CONNECTION_CLOSE = 1 << 2,
  F_UPGRADE = 1 << 3,
  F_TRAILING = 1 << 4,
  F_CONTENT_LENGTH = 1 << 5,
};

struct http_parser;
typedef int (*http_data_cb)(http_parser*, const char* at, size_t length);
typedef int (*http_cb)(http_parser*);

struct http_parser_settings {
  http_cb on_message_begin;
  http_data_cb on_url;
  http_data_cb on_header_field;
  http_data_cb on_header_value;
  http_cb on_headers_complete;
  http_data_cb on_body;
  http_cb on_message_complete;
};

struct http_parser {
  uint8_t state;
  uint8_t header_state;
  uint8_t flags;
  uint8_t index;  // position inside a method word, a skipped constant or a header buffer
  uint32_t nread;
  uint64_t content_length;  // remaining body or chunk bytes
  uint16_t http_major;
  uint16_t http_minor;
  uint8_t method;
  uint8_t http_errno : 7;
  char scratch[32];  // method word or the value of a recognised header
  void* data;        // the owner's pointer
};

void http_parser_init(http_parser* parser);
size_t http_parser_execute(http_parser* parser, const http_parser_settings* settings,
                           const char* data, size_t len);

constexpr int HTTP_METHOD_COUNT = 37;
const char* http_method_str(int method);  // "<unknown>" outside the table
const char* http_errno_name(int err);
const char* http_errno_description(int err);
