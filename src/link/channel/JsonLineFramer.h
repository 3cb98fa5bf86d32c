#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "link/channel/JsonValueScanner.h"
#include "platform/foundation/PeerWarningLimiter.h"

namespace krlink::channel {

// Cuts the JSON control channel's byte stream into messages. The receiver ends each message
// with a line feed, but reads arrive in arbitrary pieces:
//
//   read 1: {"a" : 1}\n{"b" :      read 2:  2}\n
//           '---- msg ----''- kept -'        '-- completes msg 2 --'
//
// A partial line is kept until its line feed (or until the bytes held are a whole JSON value
// on their own, for a peer that leaves the line feed out). A buffer that grows past
// kMaxPending without a line feed is dropped, so a broken peer can't grow it without bound; the
// drops are logged through a peer-warning limit, as the peer decides how often they come.
//
// Whether the bytes held are a whole value is followed by a JsonValueScanner that keeps its
// place between reads, so each byte is scanned at most twice (once as part of everything held,
// once as part of the line after the read's last line feed) however small the reads.
class JsonLineFramer {
 public:
  static constexpr size_t kMaxPending = 1 << 20;

  // The complete messages this chunk finishes, in order. Blank lines are skipped.
  std::vector<std::string> feed(std::string_view chunk);
  void reset();
  size_t pendingSize() const { return pending_.size(); }
  // Bytes examined for completeness since the framer was made.
  size_t bytesScanned() const { return scanned_; }

 private:
  std::string pending_;
  foundation::PeerWarningLimiter drops_;
  JsonValueScanner scanner_;  // has read exactly pending_
  size_t scanned_ = 0;
};

}  // namespace krlink::channel
