#pragma once

#include <cstdint>

#include "castrx/http_request.h"
#include "castrx/http_response.h"
#include "castrx/logger.h"

// The control server's TCP side: one thread that accepts up to max_connections peers, parses
// their requests and sends back the responses the handler builds. It knows nothing of RTSP.

struct httpd_callbacks_t {
  void* opaque;
  // Returns the per-connection user data.
  void* (*conn_init)(void* opaque, const unsigned char* local, int locallen,
                     const unsigned char* remote, int remotelen);
  // Handles one complete request; leaves *response null when nothing is to be sent.
  void (*conn_request)(void* ptr, http_request_t* request, http_response_t** response);
  void (*conn_destroy)(void* ptr);
};

typedef struct httpd_s httpd_t;

// How long a send may make no progress before the peer is given up (it stopped reading).
constexpr int HTTPD_SEND_TIMEOUT_MS = 5000;
// How long a request may take from its first byte (for a new connection: from the accept) until
// it is complete, headers and body. A peer that trickles bytes can't keep a slot longer.
constexpr int HTTPD_REQUEST_TIMEOUT_MS = 10000;
// How long a connection may stay silent between requests. A live peer beats every second.
constexpr int HTTPD_IDLE_TIMEOUT_MS = 30000;
// After a handler's final reply (its disconnect flag), how long the peer's further bytes are read
// and dropped before the connection is closed, so the reply is not lost to a reset.
constexpr int HTTPD_LINGER_MS = 2000;

httpd_t* httpd_init(logger_t* logger, const httpd_callbacks_t* callbacks, int max_connections);
void httpd_destroy(httpd_t* httpd);

// Starts listening on *port of bind_address (null: every IPv4 address); 0 asks for a free port,
// and the bound port is written back. Returns 1 started, 0 already running (or not yet joined),
// -1 socket or bind failure, -2 listen failure.
int httpd_start(httpd_t* httpd, uint16_t* port, const char* bind_address = nullptr);
// Ends the worker thread and closes every connection; returns promptly.
void httpd_stop(httpd_t* httpd);
int httpd_is_running(httpd_t* httpd);
void httpd_set_send_timeout(httpd_t* httpd, int milliseconds);
// The request and idle time-outs above (tests use short ones); both must be positive.
void httpd_set_timeouts(httpd_t* httpd, int request_ms, int idle_ms);
// At most this many connections from one peer address (at least 1; the default is the whole
// table). A peer over it is closed at accept.
void httpd_set_max_connections_per_address(httpd_t* httpd, int max_per_address);
