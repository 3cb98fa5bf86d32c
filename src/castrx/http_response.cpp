/*
 * Assembles a reply in one string, so the order of calls is the order of bytes sent. Init writes
 * the status line, header lines follow, and finish closes the headers, adds any body and marks the
 * reply complete. From then on no header can be added, and only then can the bytes be fetched. The
 * disconnect flag travels beside the bytes, for the sender to act on.
 */
#include "castrx/http_response.h"

#include <cstring>
#include <new>
#include <string>

#include "castrx/castrx_require.h"

struct http_response_s {
  bool complete = false;
  bool disconnect = false;
  std::string data;
};

http_response_t* http_response_init(const char* protocol, int code, const char* message) {
  CASTRX_REQUIRE(protocol && message && code >= 100 && code <= 999);
  auto* r = new (std::nothrow) http_response_s();
  if (!r) return nullptr;
  r->data.reserve(4096);
  // "RTSP/1.0", 200 and "OK" become "RTSP/1.0 200 OK" plus CRLF.
  r->data.append(protocol).append(" ").append(std::to_string(code)).append(" ");
  r->data.append(message).append("\r\n");
  return r;
}

void http_response_add_header(http_response_t* response, const char* name, const char* value) {
  CASTRX_REQUIRE(response && name && value && !response->complete);
  response->data.append(name).append(": ").append(value).append("\r\n");
}

void http_response_add_data(http_response_t* response, const char* data, int datalen) {
  CASTRX_REQUIRE(response && data && datalen > 0);
  // Appended raw, with no separator or length added.
  response->data.append(data, static_cast<size_t>(datalen));
}

void http_response_finish(http_response_t* response, const char* data, int datalen) {
  CASTRX_REQUIRE(response && !response->complete && datalen >= 0);
  if (datalen > 0) {
    CASTRX_REQUIRE(data);
    // The first CRLF ends this header line, the second is the empty line before the body.
    response->data.append("Content-Length: ").append(std::to_string(datalen)).append("\r\n\r\n");
    response->data.append(data, static_cast<size_t>(datalen));
  } else {
    // Without a body no Content-Length is written, and data may be null.
    response->data.append("\r\n");
  }
  response->complete = true;
}

void http_response_set_disconnect(http_response_t* response, int disconnect) {
  response->disconnect = disconnect != 0;
}

int http_response_get_disconnect(http_response_t* response) { return response->disconnect; }

const char* http_response_get_data(http_response_t* response, int* datalen) {
  CASTRX_REQUIRE(response && datalen && response->complete);
  *datalen = static_cast<int>(response->data.size());
  // Points into the response's own string, so send the bytes before destroying it.
  return response->data.data();
}

void http_response_destroy(http_response_t* response) { delete response; }
