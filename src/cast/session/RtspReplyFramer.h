#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cast {

// One reply of the cast session's control channel, cut out of the byte stream.
struct RtspReply {
  std::string header;         // status line and headers, up to and including the blank line
  std::vector<uint8_t> body;  // exactly Content-Length bytes; empty when none or refused
  bool bodyRefused = false;   // the declared body was over the limit and was skipped
};

// Frames the receiver's replies by their header and Content-Length, however the bytes were cut
// into reads:
//
//   "RTSP/1.0 200 OK\r\n"
//   "CSeq: 7\r\n"
//   "Content-Length: 42\r\n"      optional; absent means no body
//   "\r\n"
//   <42 bytes of body>
//
// A body never extends past the bytes received: a reply is complete only once all of its body
// has arrived. A body declared longer than kMaxBody is read past and dropped, so the replies
// after it stay framed, and the reply is delivered without it. A header that grows past
// kMaxHeader without its blank line is a broken stream (failed() turns true).
//
// The search for the blank line resumes where the last read's search stopped (less the three
// bytes a blank line split across reads may have begun with), so a header sent a byte at a time
// costs its length, not its length squared.
class RtspReplyFramer {
 public:
  static constexpr size_t kMaxBody = 4096;
  static constexpr size_t kMaxHeader = 16384;

  // Appends bytes and returns every reply they complete, in order.
  std::vector<RtspReply> feed(std::span<const uint8_t> bytes);
  bool failed() const { return failed_; }
  size_t buffered() const { return buffer_.size(); }
  // Bytes examined in searches for a header's end since the framer was made.
  size_t bytesSearched() const { return searched_; }

  // The decimal value of "Content-Length:" within a header; 0 when absent or not a number.
  static uint64_t contentLength(const std::string& header);

 private:
  std::vector<uint8_t> buffer_;
  std::optional<RtspReply> current_;  // header read, waiting for its body
  uint64_t bodyLength_ = 0;
  uint64_t skipping_ = 0;  // bytes of a refused body still to pass over
  bool failed_ = false;
  size_t headerSearched_ = 0;  // bytes at the front of buffer_ known to hold no blank line
  size_t searched_ = 0;
};

}  // namespace cast
