/*
 * Parses HTTP and RTSP requests with a state machine that can stop at any byte and go on in the
 * next call. http_parser_init clears the record, then http_parser_execute is called with
 * successive pieces and reports what it finds through the callbacks in the settings. Position,
 * counters, flags and a small scratch area live in the parser record, while pointers into the
 * caller's bytes last for a single call. The headers decide how the body is read: chunked, by
 * length, or not at all. A call ends at the end of a request, so the caller must pass the
 * remaining bytes again, and an error sticks until the parser is initialised anew.
 */
#include "castrx/http_parser.h"

#include <cstring>
#include <limits>

namespace {

// The position in this table is the method number: methodIndex returns it, the parser stores it
// and http_method_str turns it back into text. The order must therefore follow the method
// constants, and a missing entry would leave a null pointer for strlen to read.
const char* const kMethods[HTTP_METHOD_COUNT] = {
    "DELETE",   "GET",       "HEAD",          "POST",          "PUT",       "CONNECT",
    "OPTIONS",  "TRACE",     "COPY",          "LOCK",          "MKCOL",     "MOVE",
    "PROPFIND", "PROPPATCH", "SEARCH",        "UNLOCK",        "REPORT",    "MKACTIVITY",
    "CHECKOUT", "MERGE",     "M-SEARCH",      "NOTIFY",        "SUBSCRIBE", "UNSUBSCRIBE",
    "PATCH",    "PURGE",     "DESCRIBE",      "ANNOUNCE",      "SETUP",     "PLAY",
    "PAUSE",    "TEARDOWN",  "GET_PARAMETER", "SET_PARAMETER", "REDIRECT",  "RECORD",
    "FLUSH"};

struct ErrorText {
  const char* name;
  const char* description;
};
// Indexed directly by error code, so the rows must stay in the order of the codes, with
// HPE_UNKNOWN last as the bound the lookups test against.
const ErrorText kErrors[] = {
    {"HPE_OK", "success"},
    {"HPE_CB_message_begin", "the on_message_begin callback failed"},
    {"HPE_CB_url", "the on_url callback failed"},
    {"HPE_CB_header_field", "the on_header_field callback failed"},
    {"HPE_CB_header_value", "the on_header_value callback failed"},
    {"HPE_CB_headers_complete", "the on_headers_complete callback failed"},
    {"HPE_CB_body", "the on_body callback failed"},
    {"HPE_CB_message_complete", "the on_message_complete callback failed"},
    {"HPE_INVALID_EOF_STATE", "stream ended at an unexpected time"},
    {"HPE_HEADER_OVERFLOW", "too many header bytes seen; overflow detected"},
    {"HPE_CLOSED_CONNECTION", "data received after completed connection: close message"},
    {"HPE_INVALID_VERSION", "invalid HTTP version"},
    {"HPE_INVALID_STATUS", "invalid HTTP status code"},
    {"HPE_INVALID_METHOD", "invalid HTTP method"},
    {"HPE_INVALID_URL", "invalid URL"},
    {"HPE_INVALID_HOST", "invalid host"},
    {"HPE_INVALID_PORT", "invalid port"},
    {"HPE_INVALID_PATH", "invalid path"},
    {"HPE_INVALID_QUERY_STRING", "invalid query string"},
    {"HPE_INVALID_FRAGMENT", "invalid fragment"},
    {"HPE_LF_EXPECTED", "LF character expected"},
    {"HPE_INVALID_HEADER_TOKEN", "invalid character in header"},
    {"HPE_INVALID_CONTENT_LENGTH", "invalid character in content-length header"},
    {"HPE_INVALID_CHUNK_SIZE", "invalid character in chunk size header"},
    {"HPE_INVALID_CONSTANT", "invalid constant string"},
    {"HPE_INVALID_INTERNAL_STATE", "encountered unexpected internal state"},
    {"HPE_STRICT", "strict mode assertion failed"},
    {"HPE_PAUSED", "parser is paused"},
    {"HPE_UNKNOWN", "an unknown error occurred"},
};

// The order carries meaning. inHeaderRegion tests the range from s_method to s_header_value_lws,
// and http_parser_execute tests s_url_schema to s_url_path to learn whether a call resumes inside
// a URL. A new state has to go on the correct side of those ends.
enum State : uint8_t {
  s_start_req,
  // Request line and headers: every byte here counts toward the header limit.
  s_method,
  s_spaces_before_url,
  s_url_schema,
  s_url_schema_slash,
  s_url_schema_slash_slash,
  s_url_server,
  s_url_path,
  s_http_start,
  s_version_skip,
  s_major_first,
  s_major,
  s_minor_first,
  s_minor,
  s_req_line_almost_done,
  s_header_field_start,
  s_header_field,
  s_header_value_discard_ws,
  s_header_value,
  s_header_value_lf,
  s_header_value_lws,
  // The empty line and the body.
  s_headers_almost_done,
  s_body_identity,
  s_chunk_size_start,
  s_chunk_size,
  s_chunk_params,
  s_chunk_size_almost_done,
  s_chunk_data,
  s_chunk_data_almost_done,
  s_chunk_data_done,
  s_trailer_start,
  s_trailer_line,
  s_trailer_almost_done,
};

// What the header being read means to the parser itself. It is set at the colon and put back to
// h_general once the value is finished; for h_general no value text is kept in the scratch area.
enum HeaderState : uint8_t {
  h_general,
  h_connection,
  h_content_length,
  h_transfer_encoding,
  h_upgrade,
};

constexpr char CR = '\r';
constexpr char LF = '\n';
// One scratch area serves the method word, then each header name, then the value of a header the
// parser acts on. The text has no terminator; its length is in parser->index, which is reset
// between uses.
constexpr size_t kScratch = sizeof(http_parser::scratch);

bool isTchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its string, so a NUL byte would count as a token
  // character without the second test.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Path, query and fragment: printable ASCII but space, plus tab, form feed and bytes >= 0x80.
bool isUrlChar(unsigned char c) {
  if (c >= 0x80 || c == '\t' || c == '\f') return true;
  return c > 0x20 && c < 0x7f;
}

// Adds a decimal digit to one part of the version; false for a non-digit or a part over 999.
bool addVersionDigit(uint16_t& part, char ch) {
  if (ch < '0' || ch > '9') return false;
  // The part is at most 999 on entry, so the result is at most 9999 and fits 16 bits before the
  // range test. For example, 100 followed by a 0 gives 1000 and is refused.
  part = static_cast<uint16_t>(part * 10 + (ch - '0'));
  return part <= 999;
}

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Changes ASCII letters only and ignores the locale, so header names compare the same everywhere.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lets s_method refuse a word at the first character that no method shares: "GE" passes as the
// start of "GET", "GEX" fails at the X.
bool methodPrefixExists(const char* word, size_t len) {
  for (const char* m : kMethods) {
    if (std::strlen(m) >= len && std::strncmp(m, word, len) == 0) return true;
  }
  return false;
}

// Needs the whole word, not just a prefix: "GE" followed by a space gives -1. The same holds for
// an empty word, as no method has length zero.
int methodIndex(const char* word, size_t len) {
  for (int i = 0; i < HTTP_METHOD_COUNT; i++) {
    if (std::strlen(kMethods[i]) == len && std::strncmp(kMethods[i], word, len) == 0) return i;
  }
  return -1;
}

bool inHeaderRegion(uint8_t state) { return state >= s_method && state <= s_header_value_lws; }

// Classifies a header name kept (lower-cased) in the scratch area.
HeaderState classifyName(const char* name, size_t len) {
  // The name is not terminated, so the length is compared first and memcmp then reads just that
  // many bytes.
  auto is = [&](const char* s) { return std::strlen(s) == len && std::memcmp(s, name, len) == 0; };
  if (is("connection") || is("proxy-connection")) return h_connection;
  if (is("content-length")) return h_content_length;
  if (is("transfer-encoding")) return h_transfer_encoding;
  if (is("upgrade")) return h_upgrade;
  return h_general;
}

}  // namespace

void http_parser_init(http_parser* parser) {
  // The caller's data pointer survives the memset, so it can be set before this call. It is read
  // here, so the field must hold a value by then.
  void* data = parser->data;
  std::memset(parser, 0, sizeof(*parser));
  parser->data = data;
  parser->state = s_start_req;
}

const char* http_method_str(int method) {
  return (method >= 0 && method < HTTP_METHOD_COUNT) ? kMethods[method] : "<unknown>";
}

// A code outside the table, negative ones included, reads as the HPE_UNKNOWN entry.
const char* http_errno_name(int err) {
  return (err >= 0 && err <= HPE_UNKNOWN) ? kErrors[err].name : kErrors[HPE_UNKNOWN].name;
}

const char* http_errno_description(int err) {
  return (err >= 0 && err <= HPE_UNKNOWN) ? kErrors[err].description
                                          : kErrors[HPE_UNKNOWN].description;
}

// Returns how many bytes were consumed. That is less than len when a request ends early in the
// piece: two copies of the 18-byte "GET / HTTP/1.1" with its two line ends, passed as 36 bytes,
// give 18, and the second needs another call. The pointers given to the callbacks point into data.
size_t http_parser_execute(http_parser* parser, const http_parser_settings* settings,
                           const char* data, size_t len) {
  // After an error the position in the stream is lost, so further input is refused until
  // http_parser_init clears the code.
  if (parser->http_errno != HPE_OK) return 0;

  const char* url_mark = nullptr;
  const char* field_mark = nullptr;
  const char* value_mark = nullptr;
  // Parsing resumes in the middle of a piece: it starts at the first byte of this call.
  if (parser->state >= s_url_schema && parser->state <= s_url_path) url_mark = data;
  // A name or value cut by the end of the last call was already handed over up to the cut; its
  // callback now runs again with the rest. Receivers must append rather than replace.
  if (parser->state == s_header_field) field_mark = data;
  if (parser->state == s_header_value) value_mark = data;

  const char* p = data;
  const char* const end = data + len;

// The byte at p is not counted as consumed, so the returned count is the offset of the byte that
// failed.
#define FAIL(e)                           \
  do {                                    \
    parser->http_errno = (e);             \
    return static_cast<size_t>(p - data); \
  } while (0)
// Hands over the bytes from the mark up to, but not including, p and clears the mark. The length
// can be zero, as when a piece begins with the very byte that ends the token, so callbacks must
// accept an empty run.
#define DATA_CB(cb, mark, e)                                                              \
  do {                                                                                    \
    if ((mark) && settings->cb && settings->cb(parser, (mark), p - (mark)) != 0) FAIL(e); \
    (mark) = nullptr;                                                                     \
  } while (0)

  // Ends the header line whose value was just received: acts on the headers that change how
  // the body is read or the connection kept.
  auto finishHeader = [&]() -> int {
    // Only the scratch copy is trimmed below. The value given to on_header_value keeps its
    // trailing white space.
    const char* v = parser->scratch;
    size_t vlen = parser->index;
    while (vlen > 0 && (v[vlen - 1] == ' ' || v[vlen - 1] == '\t')) vlen--;
    auto is = [&](const char* s) { return std::strlen(s) == vlen && std::memcmp(s, v, vlen) == 0; };
    switch (parser->header_state) {
      case h_connection:
        if (is("close")) parser->flags |= F_CONNECTION_CLOSE;
        if (is("keep-alive")) parser->flags |= F_CONNECTION_KEEP_ALIVE;
        break;
      case h_transfer_encoding:
        if (is("chunked")) parser->flags |= F_CHUNKED;
        break;
      // The presence of the header is enough; its value is not looked at.
      case h_upgrade: parser->flags |= F_UPGRADE; break;
      case h_content_length:
        if (!(parser->flags & F_CONTENT_LENGTH)) return HPE_INVALID_CONTENT_LENGTH;  // empty
        break;
      default: break;
    }
    // Leaves no trace of this header for the next one, whose name starts again at index 0.
    parser->header_state = h_general;
    parser->index = 0;
    return HPE_OK;
  };

  // Hands on_body the body bytes of this call, as many as the message or chunk still owes, and
  // leaves `p` on the last of them. False when the callback failed (`p` not moved).
  auto deliverBody = [&]() -> bool {
    uint64_t avail = static_cast<uint64_t>(end - p);
    // Takes the smaller of what is here and what is owed. With 10 bytes owed and 4 available, n is
    // 4 and 6 stay owed for the next call. Both callers come with at least one byte on each side,
    // so n is not zero.
    size_t n = static_cast<size_t>(avail < parser->content_length ? avail : parser->content_length);
    if (settings->on_body && settings->on_body(parser, p, n) != 0) return false;
    parser->content_length -= n;
    // Stops on the last byte taken, not past it, because the loop's own p++ makes the final step.
    p += n - 1;
    return true;
  };

  for (; p < end; p++) {
    const char ch = *p;
    const auto c = static_cast<unsigned char>(ch);

    // Counts a byte once, since the reexecute label lies below this test. Line ends that start the
    // empty line are left out, so "GET / HTTP/1.1" with its two line ends counts 16 of its 18
    // bytes.
    if (inHeaderRegion(parser->state) &&
        !((parser->state == s_header_field_start || parser->state == s_header_value_lws) &&
          (ch == CR || ch == LF))) {
      if (++parser->nread > HTTP_MAX_HEADER_SIZE) FAIL(HPE_HEADER_OVERFLOW);
    }

  // A state that only recognises the start of the next token jumps here, so the same byte is
  // handled again under the new state without being counted twice.
  reexecute:
    switch (parser->state) {
      case s_start_req:
        // Blank lines ahead of a request are skipped, and they do not count toward the header
        // limit.
        if (ch == CR || ch == LF) break;
        // On a connection that carries several requests these fields still hold the last one's
        // values, and a left-over F_CONTENT_LENGTH would make the next length header fail as a
        // duplicate.
        parser->flags = 0;
        parser->content_length = 0;
        parser->http_major = 0;
        parser->http_minor = 0;
        parser->nread = 1;  // this byte
        parser->index = 0;
        if (settings->on_message_begin && settings->on_message_begin(parser) != 0) {
          FAIL(HPE_CB_message_begin);
        }
        parser->state = s_method;
        goto reexecute;

      case s_method:
        if (ch == ' ') {
          int m = methodIndex(parser->scratch, parser->index);
          if (m < 0) FAIL(HPE_INVALID_METHOD);
          parser->method = static_cast<uint8_t>(m);
          parser->state = s_spaces_before_url;
          break;
        }
        // Keeps the write below inside the scratch area.
        if (parser->index + 1u >= kScratch) FAIL(HPE_INVALID_METHOD);
        parser->scratch[parser->index++] = ch;
        if (!methodPrefixExists(parser->scratch, parser->index)) FAIL(HPE_INVALID_METHOD);
        break;

      case s_spaces_before_url:
        if (ch == ' ') break;
        // Marks the first URL byte itself, so the URL is reported with its leading '/', '*' or
        // scheme letter.
        url_mark = p;
        if (ch == '/' || ch == '*') {
          parser->state = s_url_path;
        } else if (isAlpha(c)) {
          parser->state = s_url_schema;
        } else {
          FAIL(HPE_INVALID_URL);
        }
        break;

      case s_url_schema:
        if (isAlpha(c)) break;
        if (ch == ':') {
          parser->state = s_url_schema_slash;
          break;
        }
        FAIL(HPE_INVALID_URL);

      case s_url_schema_slash:
        if (ch != '/') FAIL(HPE_INVALID_URL);
        parser->state = s_url_schema_slash_slash;
        break;

      case s_url_schema_slash_slash:
        if (ch != '/') FAIL(HPE_INVALID_URL);
        parser->state = s_url_server;
        break;

      case s_url_server:
        if (ch == ' ') {
          DATA_CB(on_url, url_mark, HPE_CB_url);
          parser->state = s_http_start;
          break;
        }
        if (ch == '/' || ch == '?' || ch == '#') {
          parser->state = s_url_path;
          break;
        }
        // CR and LF fail here as well, so after a scheme and host the version can be left out only
        // once a path, query or fragment has begun.
        if (!isUrlChar(c) || ch == '\t' || ch == '\f') FAIL(HPE_INVALID_URL);
        break;

      case s_url_path:
        if (ch == ' ') {
          DATA_CB(on_url, url_mark, HPE_CB_url);
          parser->state = s_http_start;
          break;
        }
        if (ch == CR || ch == LF) {
          // A request line without version token: an old-style request whose headers follow.
          DATA_CB(on_url, url_mark, HPE_CB_url);
          parser->http_major = 0;
          parser->http_minor = 9;
          parser->state = (ch == CR) ? s_req_line_almost_done : s_header_field_start;
          break;
        }
        if (!isUrlChar(c)) FAIL(HPE_INVALID_URL);
        break;

      case s_http_start:
        if (ch == ' ') break;
        if (ch != 'H' && ch != 'R') FAIL(HPE_INVALID_CONSTANT);
        // The index still holds the length of the method word; from zero it counts the characters
        // skipped next.
        parser->index = 0;
        parser->state = s_version_skip;
        break;

      case s_version_skip:
        // "TTP/" or "TSP/": the four characters after the first letter are not checked.
        if (++parser->index == 4) parser->state = s_major_first;
        break;

      case s_major_first:
        // A spelled-out version cannot start with 0, so major 0 stands only for a request line
        // without a version.
        if (ch < '1' || ch > '9') FAIL(HPE_INVALID_VERSION);
        parser->http_major = static_cast<uint16_t>(ch - '0');
        parser->state = s_major;
        break;

      case s_major:
        if (ch == '.') {
          parser->state = s_minor_first;
          break;
        }
        if (!addVersionDigit(parser->http_major, ch)) FAIL(HPE_INVALID_VERSION);
        break;

      case s_minor_first:
        if (ch < '0' || ch > '9') FAIL(HPE_INVALID_VERSION);
        parser->http_minor = static_cast<uint16_t>(ch - '0');
        parser->state = s_minor;
        break;

      case s_minor:
        if (ch == CR) {
          parser->state = s_req_line_almost_done;
          break;
        }
        if (ch == LF) {
          parser->state = s_header_field_start;
          break;
        }
        if (!addVersionDigit(parser->http_minor, ch)) FAIL(HPE_INVALID_VERSION);
        break;

      case s_req_line_almost_done:
        if (ch != LF) FAIL(HPE_LF_EXPECTED);
        parser->state = s_header_field_start;
        break;

      case s_header_field_start:
        if (ch == CR) {
          parser->state = s_headers_almost_done;
          break;
        }
        // A bare LF is accepted as the empty line. It is handled again because
        // s_headers_almost_done is the state that consumes the LF.
        if (ch == LF) {
          parser->state = s_headers_almost_done;
          goto reexecute;
        }
        if (!isTchar(c)) FAIL(HPE_INVALID_HEADER_TOKEN);
        field_mark = p;
        parser->index = 0;
        parser->state = s_header_field;
        // The first character goes through s_header_field too, so it is stored and lower-cased
        // like the others.
        goto reexecute;

      case s_header_field:
        if (ch == ':') {
          DATA_CB(on_header_field, field_mark, HPE_CB_header_field);
          // A name that fills or exceeds the scratch area is not compared at all, so a cut-off
          // name cannot pass for a known one.
          parser->header_state =
              parser->index < kScratch ? classifyName(parser->scratch, parser->index) : h_general;
          if (parser->header_state == h_content_length) {
            // A second length would leave the body's end ambiguous.
            if (parser->flags & F_CONTENT_LENGTH) FAIL(HPE_INVALID_CONTENT_LENGTH);
            parser->content_length = 0;
          }
          parser->index = 0;
          parser->state = s_header_value_discard_ws;
          break;
        }
        if (!isTchar(c)) FAIL(HPE_INVALID_HEADER_TOKEN);
        if (parser->index < kScratch) parser->scratch[parser->index] = lower(ch);
        // Counting goes on past the stored part, so the test at the colon can tell that a name did
        // not fit. The cap keeps a very long name from running the count up without end.
        if (parser->index < 255) parser->index++;
        break;

      case s_header_value_discard_ws:
        if (ch == ' ' || ch == '\t') break;
        if (ch == CR || ch == LF) {
          // An empty value still ends the header: the record must see it.
          if (settings->on_header_value && settings->on_header_value(parser, p, 0) != 0) {
            FAIL(HPE_CB_header_value);
          }
          parser->state = (ch == CR) ? s_header_value_lf : s_header_value_lws;
          break;
        }
        value_mark = p;
        parser->state = s_header_value;
        goto reexecute;

      case s_header_value:
        if (ch == CR || ch == LF) {
          DATA_CB(on_header_value, value_mark, HPE_CB_header_value);
          parser->state = (ch == CR) ? s_header_value_lf : s_header_value_lws;
          break;
        }
        if (parser->header_state == h_content_length) {
          if (ch == ' ' || ch == '\t') {
            parser->index = 1;  // only trailing white space may follow the digits
            break;
          }
          // For this header the index is not a length but a mark that white space followed the
          // digits, so "12 3" fails at the 3.
          if (ch < '0' || ch > '9' || parser->index) FAIL(HPE_INVALID_CONTENT_LENGTH);
          uint64_t d = static_cast<uint64_t>(ch - '0');
          // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 so far, a 5
          // still gives the largest 64-bit value, while a 6 is refused.
          if (parser->content_length > (std::numeric_limits<uint64_t>::max() - d) / 10) {
            FAIL(HPE_INVALID_CONTENT_LENGTH);
          }
          parser->content_length = parser->content_length * 10 + d;
          parser->flags |= F_CONTENT_LENGTH;
        } else if (parser->header_state != h_general) {
          // Text beyond the scratch area is dropped here, though on_header_value still receives
          // the whole value.
          if (parser->index < kScratch) parser->scratch[parser->index++] = lower(ch);
        }
        break;

      case s_header_value_lf:
        if (ch != LF) FAIL(HPE_LF_EXPECTED);
        parser->state = s_header_value_lws;
        break;

      // A header can be finished only when the next line's first byte is seen, because a space or
      // tab there continues the value. Any other byte ends the header and is then handled as the
      // start of the next line.
      case s_header_value_lws: {
        if (ch == ' ' || ch == '\t') {
          parser->state = s_header_value_discard_ws;  // a folded continuation of the value
          break;
        }
        int err = finishHeader();
        if (err != HPE_OK) FAIL(static_cast<http_errno>(err));
        parser->state = s_header_field_start;
        goto reexecute;
      }

      case s_headers_almost_done: {
        if (ch != LF) FAIL(HPE_LF_EXPECTED);
        // Runs before the body is chosen, with the flags and content_length already set from the
        // headers.
        if (settings->on_headers_complete && settings->on_headers_complete(parser) != 0) {
          FAIL(HPE_CB_headers_complete);
        }
        // Chunked framing is tested first, so it wins when a length was given too; content_length
        // is then reused for the size of each chunk.
        if (parser->flags & F_CHUNKED) {
          parser->nread = 0;
          parser->state = s_chunk_size_start;
          break;
        }
        if ((parser->flags & F_CONTENT_LENGTH) && parser->content_length > 0) {
          parser->state = s_body_identity;
          break;
        }
        // Without chunks or a length above zero there is no body, and the request ends on this LF.
        goto message_done;
      }

      case s_body_identity:
        if (!deliverBody()) FAIL(HPE_CB_body);
        // deliverBody may have taken many bytes, so p is now on the last body byte and the request
        // can end here.
        if (parser->content_length == 0) goto message_done;
        break;

      case s_chunk_size_start: {
        int v = hexValue(c);
        if (v < 0) FAIL(HPE_INVALID_CHUNK_SIZE);
        parser->content_length = static_cast<uint64_t>(v);
        parser->state = s_chunk_size;
        break;
      }

      case s_chunk_size: {
        if (ch == CR) {
          parser->state = s_chunk_size_almost_done;
          break;
        }
        if (ch == ';' || ch == ' ') {
          parser->state = s_chunk_params;
          break;
        }
        int v = hexValue(c);
        if (v < 0) FAIL(HPE_INVALID_CHUNK_SIZE);
        // Multiplying by 16 shifts out the top four bits, so a value that uses them already is
        // refused. In the normal case "1A" gives 1, then 1 * 16 + 10 = 26.
        if (parser->content_length > (std::numeric_limits<uint64_t>::max() >> 4)) {
          FAIL(HPE_INVALID_CHUNK_SIZE);
        }
        parser->content_length = parser->content_length * 16 + static_cast<uint64_t>(v);
        break;
      }

      case s_chunk_params:
        if (++parser->nread > HTTP_MAX_HEADER_SIZE) FAIL(HPE_HEADER_OVERFLOW);
        if (ch == CR) parser->state = s_chunk_size_almost_done;
        break;

      case s_chunk_size_almost_done:
        if (ch != LF) FAIL(HPE_LF_EXPECTED);
        // Restarts the count, so the limit covers one chunk's parameters at a time, and after the
        // last chunk all trailer lines together.
        parser->nread = 0;
        // A chunk of size zero is the last one. Sending it to s_chunk_data instead would make
        // deliverBody compute n - 1 from zero.
        parser->state = parser->content_length == 0 ? s_trailer_start : s_chunk_data;
        break;

      case s_chunk_data:
        if (!deliverBody()) FAIL(HPE_CB_body);
        if (parser->content_length == 0) parser->state = s_chunk_data_almost_done;
        break;

      case s_chunk_data_almost_done:
        // Chunk data must be followed by CR and LF; a lone LF is not enough here, unlike at the
        // end of a header line.
        if (ch != CR) FAIL(HPE_STRICT);
        parser->state = s_chunk_data_done;
        break;

      case s_chunk_data_done:
        if (ch != LF) FAIL(HPE_LF_EXPECTED);
        parser->state = s_chunk_size_start;
        break;

      case s_trailer_start:
        if (ch == CR) {
          parser->state = s_trailer_almost_done;
          break;
        }
        if (ch == LF) goto message_done;
        parser->state = s_trailer_line;
        // Handled again so that the first byte of the line counts toward the limit. Trailer lines
        // are read past without reaching any callback.
        goto reexecute;

      case s_trailer_line:
        if (++parser->nread > HTTP_MAX_HEADER_SIZE) FAIL(HPE_HEADER_OVERFLOW);
        if (ch == LF) parser->state = s_trailer_start;
        break;

      case s_trailer_almost_done:
        if (ch != LF) FAIL(HPE_LF_EXPECTED);
        goto message_done;

      default: FAIL(HPE_INVALID_INTERNAL_STATE);
    }
    continue;

  message_done:
    // Every complete request ends the call, so each lands in its own record.
    parser->state = s_start_req;
    // The state is already back at the start, so the next call begins a new request whatever this
    // callback returns.
    if (settings->on_message_complete && settings->on_message_complete(parser) != 0) {
      FAIL(HPE_CB_message_complete);
    }
    // Includes the byte at p, the last of the request, so the caller's next piece starts right
    // behind it.
    return static_cast<size_t>(p + 1 - data);
  }

  // The input ended inside a piece: hand over what was seen so far.
  DATA_CB(on_url, url_mark, HPE_CB_url);
  // At most one of the three marks is still set, as the end of a token clears its own.
  DATA_CB(on_header_field, field_mark, HPE_CB_header_field);
  DATA_CB(on_header_value, value_mark, HPE_CB_header_value);
#undef DATA_CB
#undef FAIL
  // A callback that fails in the three lines above also returns len, since p is at the end by
  // then. Callers must look at http_errno and not rely on the count alone.
  return len;
}
