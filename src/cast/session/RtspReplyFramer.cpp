/*
 * Cuts a received byte stream into replies, keeping unfinished input between calls. Each pass of
 * feed's loop does one of three things: passes over a refused body, completes a reply whose header
 * is already read, or looks for the next header. The loop runs until more bytes are needed or the
 * stream fails. Failure is permanent: later calls return nothing.
 */
#include "cast/session/RtspReplyFramer.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace cast {

namespace {
constexpr std::string_view kBlankLine = "\r\n\r\n";

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}
}  // namespace

// The first matching line decides, whatever its letter case. Digits are read up to the first other
// character, so "42abc" gives 42.
uint64_t RtspReplyFramer::contentLength(const std::string& header) {
  std::string_view rest = header;
  while (!rest.empty()) {
    size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 2);
    if (!startsWithNoCase(line, "Content-Length:")) continue;
    std::string_view value = line.substr(15);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    uint64_t n = 0;
    size_t digits = 0;
    for (char c : value) {
      if (c < '0' || c > '9') break;
      // Below this bound, n * 10 + 9 still fits in 64 bits, so the next line cannot wrap to a
      // small length.
      if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;  // absurd, treated as over the limit
      n = n * 10 + uint64_t(c - '0');
      ++digits;
    }
    return digits ? n : 0;
  }
  return 0;
}

std::vector<RtspReply> RtspReplyFramer::feed(std::span<const uint8_t> bytes) {
  std::vector<RtspReply> out;
  if (failed_) return out;
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  size_t pos = 0;
  // Where the search for the held header's end stopped: a blank line can only end in the new
  // bytes, and may have begun in the last three held ones.
  size_t resume = std::min(headerSearched_, buffer_.size());
  // With 20 bytes already searched, the search resumes at 17.
  resume = resume > kBlankLine.size() - 1 ? resume - (kBlankLine.size() - 1) : 0;
  headerSearched_ = 0;
  for (;;) {
    // Tested before current_, because a refused reply sits there too and must wait until its body
    // has passed. With 5000 bytes declared and 1000 held, 4000 remain for later calls.
    if (skipping_ > 0) {
      size_t n = size_t(std::min<uint64_t>(skipping_, buffer_.size() - pos));
      pos += n;
      skipping_ -= n;
      if (skipping_ > 0) break;
      out.push_back(std::move(*current_));
      current_.reset();
      continue;
    }
    if (current_) {
      // A length of 0 passes at once, so a reply without a body is delivered in the same call as
      // its header.
      if (buffer_.size() - pos < bodyLength_) break;
      current_->body.assign(buffer_.begin() + long(pos), buffer_.begin() + long(pos + bodyLength_));
      pos += size_t(bodyLength_);
      out.push_back(std::move(*current_));
      current_.reset();
      continue;
    }
    // Only the header held since the last read (pos 0) was searched before.
    auto begin = buffer_.begin() + long(pos == 0 ? resume : pos);
    resume = 0;
    auto it = std::search(begin, buffer_.end(), kBlankLine.begin(), kBlankLine.end());
    searched_ += size_t((it == buffer_.end() ? it : it + long(kBlankLine.size())) - begin);
    if (it == buffer_.end()) {
      if (buffer_.size() - pos > kMaxHeader) {
        failed_ = true;
      } else {
        // Counted from pos, which becomes the buffer's front after the erase below.
        headerSearched_ = buffer_.size() - pos;
      }
      break;
    }
    size_t headerEnd = size_t(it - buffer_.begin()) + kBlankLine.size();
    if (headerEnd - pos > kMaxHeader) {
      failed_ = true;
      break;
    }
    RtspReply reply;
    reply.header.assign(buffer_.begin() + long(pos), buffer_.begin() + long(headerEnd));
    pos = headerEnd;
    uint64_t length = contentLength(reply.header);
    current_ = std::move(reply);
    if (length > kMaxBody) {
      current_->bodyRefused = true;
      skipping_ = length;
    } else {
      bodyLength_ = length;
    }
  }
  // Consumed bytes are removed once per call, not per reply. Replies completed before a failure
  // are still returned.
  buffer_.erase(buffer_.begin(), buffer_.begin() + long(pos));
  if (failed_) buffer_.clear();
  return out;
}

}  // namespace cast
