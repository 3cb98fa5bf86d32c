/*
 * Collects one request from the incremental parser into a record that can be queried. Received
 * bytes go through http_request_add_data to http_parser_execute, whose callbacks find the record
 * through parser.data and append each piece to the URL, the header list or the body. Completion
 * sets a flag that stops further parsing, so each request needs a fresh record. Returned strings
 * belong to the record and end with it.
 */
#include "castrx/http_request.h"

#include <strings.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "castrx/castrx_require.h"
#include "castrx/http_parser.h"

struct http_request_s {
  http_parser parser{};
  http_parser_settings settings{};
  const char* method = nullptr;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Starts true so that the first name piece opens the first header pair.
  bool last_was_value = true;
  std::string data;
  bool complete = false;
};

namespace {

http_request_s* self(http_parser* p) { return static_cast<http_request_s*>(p->data); }

int on_url(http_parser* p, const char* at, size_t length) {
  self(p)->url.append(at, length);
  return 0;
}

// A name piece opens a new pair only after a value piece. "Con", "tent", value "5", then "CSeq"
// gives two pairs, the first being "Content" with "5".
int on_header_field(http_parser* p, const char* at, size_t length) {
  auto* r = self(p);
  if (r->last_was_value) {
    r->headers.emplace_back();
    r->last_was_value = false;
  }
  r->headers.back().first.append(at, length);
  return 0;
}

int on_header_value(http_parser* p, const char* at, size_t length) {
  auto* r = self(p);
  r->last_was_value = true;
  // Needs an earlier name piece, since back() on an empty vector is undefined.
  r->headers.back().second.append(at, length);
  return 0;
}

int on_headers_complete(http_parser* p) {
  // Refuse an announced body beyond the cap before any of it is buffered.
  if ((p->flags & F_CONTENT_LENGTH) && p->content_length > HTTP_REQUEST_MAX_BODY) return 1;
  return 0;
}

int on_body(http_parser* p, const char* at, size_t length) {
  auto* r = self(p);
  // Checks the running total, so a body without an announced length is capped too. Exactly 4194304
  // bytes pass; a piece that would go past that is refused whole and stops the parser.
  if (r->data.size() + length > static_cast<size_t>(HTTP_REQUEST_MAX_BODY)) return 1;
  r->data.append(at, length);
  return 0;
}

int on_message_complete(http_parser* p) {
  auto* r = self(p);
  // Set only here, which is why the method getter gives null before completion.
  r->method = http_method_str(p->method);
  r->complete = true;
  return 0;
}

}  // namespace

http_request_t* http_request_init() {
  auto* r = new (std::nothrow) http_request_s();
  if (!r) return nullptr;
  // The callbacks depend on this pointer, so http_parser_init has to leave the field as it is.
  r->parser.data = r;
  http_parser_init(&r->parser);
  r->settings.on_url = on_url;
  r->settings.on_header_field = on_header_field;
  r->settings.on_header_value = on_header_value;
  r->settings.on_headers_complete = on_headers_complete;
  r->settings.on_body = on_body;
  r->settings.on_message_complete = on_message_complete;
  return r;
}

void http_request_destroy(http_request_t* request) { delete request; }

int http_request_add_data(http_request_t* request, const char* data, int datalen) {
  CASTRX_REQUIRE(request && data && datalen >= 0);
  // Reports every byte as left over and leaves the parser untouched.
  if (request->complete) return datalen;  // the next request needs a record of its own
  size_t n =
      http_parser_execute(&request->parser, &request->settings, data, static_cast<size_t>(datalen));
  // This 0 looks the same as "all consumed", so callers must check http_request_has_error first.
  if (request->parser.http_errno != HPE_OK) return 0;
  // With 1000 bytes fed and 700 consumed at completion, 300 is returned.
  return request->complete ? datalen - static_cast<int>(n) : 0;
}

int http_request_is_complete(http_request_t* request) { return request->complete ? 1 : 0; }

int http_request_has_error(http_request_t* request) {
  return request->parser.http_errno != HPE_OK ? 1 : 0;
}

const char* http_request_get_error_name(http_request_t* request) {
  return http_errno_name(request->parser.http_errno);
}

const char* http_request_get_method(http_request_t* request) { return request->method; }

const char* http_request_get_url(http_request_t* request) { return request->url.c_str(); }

const char* http_request_get_header(http_request_t* request, const char* name) {
  CASTRX_REQUIRE(request && name);
  for (const auto& [n, v] : request->headers) {
    // A header with an empty value yields "", not null.
    if (strcasecmp(n.c_str(), name) == 0) return v.c_str();
  }
  return nullptr;
}

int http_request_get_header_count(http_request_t* request) {
  return static_cast<int>(request->headers.size());
}

const char* http_request_get_header_name(http_request_t* request, int index) {
  CASTRX_REQUIRE(index >= 0 && index < http_request_get_header_count(request));
  return request->headers[static_cast<size_t>(index)].first.c_str();
}

const char* http_request_get_header_value(http_request_t* request, int index) {
  CASTRX_REQUIRE(index >= 0 && index < http_request_get_header_count(request));
  return request->headers[static_cast<size_t>(index)].second.c_str();
}

const char* http_request_get_data(http_request_t* request, int* datalen) {
  if (request->data.empty()) {
    if (datalen) *datalen = 0;
    return nullptr;
  }
  // The cap in on_body keeps the size within int. The body may contain zero bytes, so rely on this
  // length.
  if (datalen) *datalen = static_cast<int>(request->data.size());
  return request->data.data();
}

int http_request_get_version_major(http_request_t* request) { return request->parser.http_major; }

int http_request_get_version_minor(http_request_t* request) { return request->parser.http_minor; }
