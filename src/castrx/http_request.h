#pragma once

// One request being received on a control connection: method, URL, headers and body collected
// from the incremental parser. Requests are capped: request line and headers at 80 KiB, bodies
// at HTTP_REQUEST_MAX_BODY bytes; a larger request is a parser error.
typedef struct http_request_s http_request_t;

constexpr int HTTP_REQUEST_MAX_BODY = 4 * 1024 * 1024;

http_request_t* http_request_init();
void http_request_destroy(http_request_t* request);

// Feeds bytes; returns 0 when all were consumed, or, when a request completed inside them, the
// count of bytes after its end (they belong to the next request).
int http_request_add_data(http_request_t* request, const char* data, int datalen);

int http_request_is_complete(http_request_t* request);
int http_request_has_error(http_request_t* request);
const char* http_request_get_error_name(http_request_t* request);

const char* http_request_get_method(http_request_t* request);  // null until complete
const char* http_request_get_url(http_request_t* request);
// The first header of that name, regardless of letter case; null when there is none.
const char* http_request_get_header(http_request_t* request, const char* name);
int http_request_get_header_count(http_request_t* request);
const char* http_request_get_header_name(http_request_t* request, int index);
const char* http_request_get_header_value(http_request_t* request, int index);
// The body and its length; null and 0 when the request had none.
const char* http_request_get_data(http_request_t* request, int* datalen);
int http_request_get_version_major(http_request_t* request);
int http_request_get_version_minor(http_request_t* request);
