/*
 * Checks the request parser by feeding it raw bytes and reading back what it made of them. A table
 * of inputs, with the error name and fields each should give, runs every row twice: in a single
 * call and one byte at a time, and both runs must agree. Helpers copy the parser's state into a
 * plain value, so the parser can be freed before anything is compared. The separate tests after
 * the table cover what a row cannot express: header lookup, state before completion, pipelining,
 * size limits, and feeding a parser that has already completed or failed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "castrx/http_request.h"

namespace {

// Lets a unique_ptr own the C-style parser handle, so it is destroyed even when a failed ASSERT
// returns from a test early.
struct RequestDeleter {
  void operator()(http_request_t* r) const { http_request_destroy(r); }
};
using Request = std::unique_ptr<http_request_t, RequestDeleter>;

// Holds copies rather than pointers into the parser, because the helpers that fill it destroy
// their parser on return.
struct Parsed {
  std::string method;  // empty when not complete
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;  // "HPE_OK" when none
  bool complete = false;
  int leftover = 0;
};

Parsed snapshot(http_request_t* r, int leftover) {
  Parsed p;
  p.complete = http_request_is_complete(r);
  // The method is null until the request is complete, and building a std::string from null is
  // undefined, hence the test; p.method then stays empty, which is what the error rows of the
  // table expect.
  if (const char* m = http_request_get_method(r)) p.method = m;
  p.url = http_request_get_url(r);
  for (int i = 0; i < http_request_get_header_count(r); i++) {
    p.headers.emplace_back(http_request_get_header_name(r, i), http_request_get_header_value(r, i));
  }
  int len = 0;
  // The length is passed explicitly because a body is raw bytes, not text; the table has one made
  // of the bytes 1 and 2. With a null pointer the body stays empty.
  if (const char* d = http_request_get_data(r, &len)) p.body.assign(d, static_cast<size_t>(len));
  p.error = http_request_get_error_name(r);
  p.leftover = leftover;
  return p;
}

Parsed parseWhole(const std::string& input) {
  Request r(http_request_init());
  // The return value is the number of bytes not consumed, so 0 means that the whole input was
  // taken.
  int left = http_request_add_data(r.get(), input.data(), static_cast<int>(input.size()));
  return snapshot(r.get(), left);
}

// Feeds one byte per call, stopping at completion or error; every call before the last returns 0.
Parsed parseByteByByte(const std::string& input, bool* every_call_zero) {
  Request r(http_request_init());
  *every_call_zero = true;
  int left = 0;
  for (size_t i = 0; i < input.size(); i++) {
    left = http_request_add_data(r.get(), &input[i], 1);
    // This covers the last call too: the byte that completes the request or sets off the error
    // must also count as consumed for the flag to stay true.
    if (left != 0) *every_call_zero = false;
    // Checked after each byte so that nothing is fed beyond the end of the request. If a 30-byte
    // input stops at index 5, the left-over becomes 0 + 30 - 5 - 1 = 24.
    if (http_request_is_complete(r.get()) || http_request_has_error(r.get())) {
      // What was not fed yet belongs to whatever follows this request.
      left += static_cast<int>(input.size() - i - 1);
      break;
    }
  }
  return snapshot(r.get(), left);
}

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Case {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  // Rows fill this from string literals, which end at the first zero byte; an input containing one
  // would need an explicit length.
  std::string input;
  const char* error;
  const char* method;  // "" when not complete
  // The URL, headers and body are compared only in rows whose error is HPE_OK.
  const char* url;
  Headers headers;
  std::string body;
};

// Accepted inputs come first, then refused ones. Some results are less obvious: the folded value
// "a" continued by " b" comes out as "ab", and the chunks "abc" and "de" join to "abcde", with the
// chunk extension dropped and the trailer left out of the headers. The last row announces one byte
// more than the cap and is refused on its headers alone, without a single body byte being sent.
std::vector<Case> cases() {
  return {
      {"options_star",
       "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n",
       "HPE_OK",
       "OPTIONS",
       "*",
       {{"CSeq", "3"}},
       ""},
      {"announce_with_body",
       "ANNOUNCE rtsp://10.0.0.2/123 RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 5\r\n\r\nhello",
       "HPE_OK",
       "ANNOUNCE",
       "rtsp://10.0.0.2/123",
       {{"CSeq", "2"}, {"Content-Length", "5"}},
       "hello"},
      {"http_post",
       "POST /fp-setup HTTP/1.1\r\nContent-Length: 2\r\n\r\n\x01\x02",
       "HPE_OK",
       "POST",
       "/fp-setup",
       {{"Content-Length", "2"}},
       "\x01\x02"},
      {"bare_lf_line_ends",
       "SETUP rtsp://h/1 RTSP/1.0\nCSeq: 9\n\n",
       "HPE_OK",
       "SETUP",
       "rtsp://h/1",
       {{"CSeq", "9"}},
       ""},
      {"leading_crlf_skipped",
       "\r\n\r\nFLUSH * RTSP/1.0\r\nCSeq: 1\r\n\r\n",
       "HPE_OK",
       "FLUSH",
       "*",
       {{"CSeq", "1"}},
       ""},
      {"get_parameter_whole_word",
       "GET_PARAMETER * RTSP/1.0\r\nCSeq: 4\r\n\r\n",
       "HPE_OK",
       "GET_PARAMETER",
       "*",
       {{"CSeq", "4"}},
       ""},
      {"set_parameter_whole_word",
       "SET_PARAMETER * RTSP/1.0\r\nCSeq: 4\r\n\r\n",
       "HPE_OK",
       "SET_PARAMETER",
       "*",
       {{"CSeq", "4"}},
       ""},
      {"any_four_after_h", "GET / Hxxxx1.0\r\n\r\n", "HPE_OK", "GET", "/", {}, ""},
      {"version_0_9_headers_follow",
       "GET /x\r\nCSeq: 5\r\n\r\n",
       "HPE_OK",
       "GET",
       "/x",
       {{"CSeq", "5"}},
       ""},
      {"empty_header_value",
       "OPTIONS * RTSP/1.0\r\nX-Empty:\r\nCSeq: 1\r\n\r\n",
       "HPE_OK",
       "OPTIONS",
       "*",
       {{"X-Empty", ""}, {"CSeq", "1"}},
       ""},
      {"folded_header_value",
       "OPTIONS * RTSP/1.0\r\nX-Long: a\r\n b\r\nCSeq: 1\r\n\r\n",
       "HPE_OK",
       "OPTIONS",
       "*",
       {{"X-Long", "ab"}, {"CSeq", "1"}},
       ""},
      {"chunked_body",
       "POST /auth-setup HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n"
       "0\r\nTrailer: t\r\n\r\n",
       "HPE_OK",
       "POST",
       "/auth-setup",
       {{"Transfer-Encoding", "chunked"}},
       "abcde"},
      {"url_with_query_and_fragment",
       "GET /a?b=c#d HTTP/1.1\r\n\r\n",
       "HPE_OK",
       "GET",
       "/a?b=c#d",
       {},
       ""},
      {"unknown_method", "BREW * RTSP/1.0\r\n\r\n", "HPE_INVALID_METHOD", "", "", {}, ""},
      {"method_prefix_only", "SET * RTSP/1.0\r\n\r\n", "HPE_INVALID_METHOD", "", "", {}, ""},
      {"lowercase_method", "options * RTSP/1.0\r\n\r\n", "HPE_INVALID_METHOD", "", "", {}, ""},
      {"bad_version_letter", "OPTIONS * XTSP/1.0\r\n\r\n", "HPE_INVALID_CONSTANT", "", "*", {}, ""},
      {"major_version_zero", "OPTIONS * RTSP/0.9\r\n\r\n", "HPE_INVALID_VERSION", "", "*", {}, ""},
      {"major_version_too_big",
       "OPTIONS * RTSP/1000.0\r\n\r\n",
       "HPE_INVALID_VERSION",
       "",
       "*",
       {},
       ""},
      {"cr_without_lf", "OPTIONS * RTSP/1.0\rX", "HPE_LF_EXPECTED", "", "*", {}, ""},
      {"control_byte_in_url", "GET /a\x01 HTTP/1.1\r\n\r\n", "HPE_INVALID_URL", "", "", {}, ""},
      {"crlf_in_host", "GET rtsp://host\r\n\r\n", "HPE_INVALID_URL", "", "", {}, ""},
      {"bad_header_token",
       "OPTIONS * RTSP/1.0\r\nC Seq: 1\r\n\r\n",
       "HPE_INVALID_HEADER_TOKEN",
       "",
       "*",
       {},
       ""},
      {"content_length_not_digits",
       "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
       "HPE_INVALID_CONTENT_LENGTH",
       "",
       "/",
       {},
       ""},
      {"content_length_overflow",
       "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       "HPE_INVALID_CONTENT_LENGTH",
       "",
       "/",
       {},
       ""},
      {"two_content_lengths",
       "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "HPE_INVALID_CONTENT_LENGTH",
       "",
       "/",
       {},
       ""},
      {"bad_chunk_size",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HPE_INVALID_CHUNK_SIZE",
       "",
       "/",
       {},
       ""},
      {"body_over_cap",
       "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(HTTP_REQUEST_MAX_BODY + 1) +
           "\r\n\r\n",
       "HPE_CB_headers_complete",
       "",
       "/",
       {},
       ""},
  };
}

// GoogleTest finds this through the namespace of Case, so the two must stay in the same one; a
// failure then shows the row's name instead of a dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParserTable : public ::testing::TestWithParam<Case> {};

TEST_P(ParserTable, WholeAndByteByByteAgree) {
  const Case& c = GetParam();
  Parsed whole = parseWhole(c.input);
  EXPECT_EQ(whole.error, c.error);
  EXPECT_EQ(whole.method, c.method);
  // Converted to std::string because comparing two char pointers would compare addresses, not
  // text.
  if (std::string(c.error) == "HPE_OK") {
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(whole.url, c.url);
    EXPECT_EQ(whole.headers, c.headers);
    EXPECT_EQ(whole.body, c.body);
    EXPECT_EQ(whole.leftover, 0);
  }

  bool zero = false;
  Parsed bytes = parseByteByByte(c.input, &zero);
  // Holds for the error rows as well: even the byte that makes the parser give up is reported as
  // consumed.
  EXPECT_TRUE(zero);
  EXPECT_EQ(bytes.error, whole.error);
  EXPECT_EQ(bytes.complete, whole.complete);
  EXPECT_EQ(bytes.method, whole.method);
  if (whole.complete) {  // after an error only the error itself is defined
    EXPECT_EQ(bytes.url, whole.url);
    EXPECT_EQ(bytes.headers, whole.headers);
    EXPECT_EQ(bytes.body, whole.body);
  }
}

// The last argument names each instance after its row, as in
// Requests/ParserTable.WholeAndByteByByteAgree/options_star, so a single row can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Requests, ParserTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpRequest, HeaderLookupIgnoresCase) {
  Request r(http_request_init());
  std::string in = "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\nApple-Challenge: abc\r\n\r\n";
  http_request_add_data(r.get(), in.data(), static_cast<int>(in.size()));
  ASSERT_TRUE(http_request_is_complete(r.get()));
  EXPECT_STREQ(http_request_get_header(r.get(), "cseq"), "3");
  EXPECT_STREQ(http_request_get_header(r.get(), "APPLE-CHALLENGE"), "abc");
  // A header that was not sent gives null, so callers have to test the pointer before using the
  // value.
  EXPECT_EQ(http_request_get_header(r.get(), "Session"), nullptr);
}

TEST(HttpRequest, MethodIsNullUntilComplete) {
  Request r(http_request_init());
  // Stops just before the empty line that would end the headers, so all bytes are consumed and yet
  // the request is not complete.
  std::string in = "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n";
  EXPECT_EQ(http_request_add_data(r.get(), in.data(), static_cast<int>(in.size())), 0);
  EXPECT_FALSE(http_request_is_complete(r.get()));
  EXPECT_EQ(http_request_get_method(r.get()), nullptr);
}

TEST(HttpRequest, PipelinedRequestsComeOutOneByOneWithLeftoversKept) {
  const std::string first = "ANNOUNCE * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 5\r\n\r\nabcde";
  const std::string second = "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  const std::string third = "TEARDOWN * RTSP/1.0\r\nCSeq: 3\r\n\r\n";
  std::string all = first + second + third;

  const char* data = all.data();
  int length = static_cast<int>(all.size());
  std::vector<std::pair<std::string, std::string>> seen;  // method, CSeq
  while (length > 0) {
    // Each request needs a new parser, since a completed one takes no more data.
    Request r(http_request_init());
    int left = http_request_add_data(r.get(), data, length);
    // Must stop the test here: without a complete request the method below would be null, and the
    // loop might not advance.
    ASSERT_TRUE(http_request_is_complete(r.get()));
    seen.emplace_back(http_request_get_method(r.get()), http_request_get_header(r.get(), "CSeq"));
    // Moves past what was consumed. The three requests are 56, 31 and 32 bytes long, so the first
    // call gets 119, leaves 63, and data advances by 56.
    data += length - left;
    length = left;
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"ANNOUNCE", "1"}, {"OPTIONS", "2"}, {"TEARDOWN", "3"}}));

  // The first call's left-over is exactly what follows the first request.
  Request r(http_request_init());
  EXPECT_EQ(http_request_add_data(r.get(), all.data(), static_cast<int>(all.size())),
            static_cast<int>(second.size() + third.size()));
}

TEST(HttpRequest, FedAfterCompletionConsumesNothing) {
  Request r(http_request_init());
  std::string in = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  http_request_add_data(r.get(), in.data(), static_cast<int>(in.size()));
  ASSERT_TRUE(http_request_is_complete(r.get()));
  // All 5 bytes offered come back as left over, so a caller can hand them to the next parser.
  EXPECT_EQ(http_request_add_data(r.get(), in.data(), 5), 5);
}

// Request line plus header lines of exactly `total` bytes, followed by the empty line.
std::string requestOfHeaderSize(size_t total) {
  std::string line = "OPTIONS * RTSP/1.0\r\n";
  std::string prefix = "X-Pad: ";
  std::string tail = "\r\n";
  // The fixed parts take 20 + 7 + 2 = 29 bytes, so a total of 81920 gives 81891 bytes of padding.
  // The total must be at least 29, or the unsigned subtraction wraps round to a huge size.
  size_t pad = total - line.size() - prefix.size() - tail.size();
  return line + prefix + std::string(pad, 'a') + tail + "\r\n";
}

TEST(HttpRequest, HeaderLimitBoundary) {
  // The limit is 80 * 1024 = 81920 bytes without the closing empty line, so this accepted input is
  // 81922 bytes long. One more byte of padding below tips it over.
  Parsed at_limit = parseWhole(requestOfHeaderSize(81920));
  EXPECT_EQ(at_limit.error, "HPE_OK");
  EXPECT_TRUE(at_limit.complete);

  Parsed over = parseWhole(requestOfHeaderSize(81921));
  EXPECT_EQ(over.error, "HPE_HEADER_OVERFLOW");
}

// A chunked request announces no total length, so the cap can take effect only while the body adds
// up. That is why the error here comes from the body stage and not from the end of the headers, as
// it does for a Content-Length that is too large.
TEST(HttpRequest, ChunkedBodyOverCapIsRefused) {
  Request r(http_request_init());
  std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  http_request_add_data(r.get(), head.data(), static_cast<int>(head.size()));
  // Chunk sizes are written in hexadecimal, so this is the same number as the 0x100000 used to
  // build the chunk. The line end appended to the chunk is not part of its size.
  std::string chunk_head = "100000\r\n";  // 1 MiB chunks
  std::string chunk(0x100000, 'x');
  chunk += "\r\n";
  // Offers up to 5 MiB, so the test relies on the cap being below that. No closing zero-size chunk
  // is sent, which leaves the error as the expected way out.
  for (int i = 0; i < 5 && !http_request_has_error(r.get()); i++) {
    http_request_add_data(r.get(), chunk_head.data(), static_cast<int>(chunk_head.size()));
    http_request_add_data(r.get(), chunk.data(), static_cast<int>(chunk.size()));
  }
  EXPECT_STREQ(http_request_get_error_name(r.get()), "HPE_CB_body");
}

TEST(HttpRequest, ErrorIsSticky) {
  Request r(http_request_init());
  std::string bad = "BREW * RTSP/1.0\r\n\r\n";
  http_request_add_data(r.get(), bad.data(), static_cast<int>(bad.size()));
  std::string good = "OPTIONS * RTSP/1.0\r\n\r\n";
  // A well-formed request after the failure changes nothing: the first error's name stays and the
  // parser does not complete. Going on after an error takes a new parser.
  http_request_add_data(r.get(), good.data(), static_cast<int>(good.size()));
  EXPECT_STREQ(http_request_get_error_name(r.get()), "HPE_INVALID_METHOD");
  EXPECT_FALSE(http_request_is_complete(r.get()));
}

}  // namespace
