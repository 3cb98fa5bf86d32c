// Feeds arbitrary bytes, cut into reads at arbitrary places (fuzzsupport::kMaxReads at most),
// through the JSON control channel's framing and reader, and through the command channel's
// reply rules. The framing must give the messages the earlier framing gave (kept below as the
// yardstick: every read re-parsed all it held), and its scanner must judge a whole value as the
// JSON parser does.
//
// Input: a byte whose low six bits pick where reads are cut, then the bytes. When its top bit
// is set, three more bytes make a long line of the bytes, as long as the framer holds and
// longer, which mutations of short inputs would take long to reach:
//
//   | cut | from | to | length | body ...                  bytes = body[..from]
//                                                                  + body[from..to] repeated
//   from, to: where the repeated part lies in the body (256ths)    + body[to..]
//   length: how long the repeats run, in 256ths of the held limit plus one (the bytes in all
//           held to that limit plus one, as an input spelled out whole is)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/DataManage.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/JsonLineFramer.h"
#include "link/channel/JsonValueScanner.h"
#include "link/channel/ReplyRules.h"
#include "platform/fuzz/LongInputs.h"
#include "platform/fuzz/Reads.h"

namespace {

namespace channel = krlink::channel;

// The earlier framing, which costs a parse of everything held per read: the yardstick for
// inputs up to kYardstickBytes.
constexpr size_t kYardstickBytes = 4096;

// What -max_len leaves for the bytes after the selector byte: one more than the framer holds.
constexpr size_t kMaxBytes = channel::JsonLineFramer::kMaxPending + 1;

// The reader's cost is per message (a parse, a classification, a handler): a megabyte of "{}"
// lines is 350,000 of them, tens of seconds under the sanitizers, while whatever earlier messages
// can leave for a later one (the limits on its log lines, the state of the connection) is reached
// within a few thousand. The framer frames them all; the reader reads the first ones.
constexpr size_t kReaderMessages = 2048;

constexpr std::string_view kSpace = " \t\r\n";

bool blank(std::string_view s) { return s.find_first_not_of(kSpace) == std::string_view::npos; }

std::string trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kSpace);
  return std::string(s.substr(first, s.find_last_not_of(kSpace) - first + 1));
}

bool whole(std::string_view s) {
  return !blank(s) && channel::jsonCompleteness(s) == channel::JsonCompleteness::Complete;
}

std::vector<std::string> yardstickFeed(std::string& pending, std::string_view chunk) {
  std::vector<std::string> out;
  pending.append(chunk);
  if (whole(pending)) {
    out.push_back(trim(pending));
    pending.clear();
    return out;
  }
  size_t start = 0;
  for (size_t lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', start)) {
    std::string_view line(pending.data() + start, lf - start);
    if (!blank(line)) out.push_back(trim(line));
    start = lf + 1;
  }
  pending.erase(0, start);
  if (whole(pending)) {
    out.push_back(trim(pending));
    pending.clear();
  }
  if (pending.size() > channel::JsonLineFramer::kMaxPending || blank(pending)) pending.clear();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    auto device = std::make_shared<krlink::Device>();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
    krlink::ConnectManage::sharedConnectManage().setOwnAddressProvider(
        [] { return std::optional<std::string>("10.0.0.2"); });
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  std::string bytes;
  if ((data[0] & 0x80) && size >= 4) {
    const std::string_view body(reinterpret_cast<const char*>(data + 4), size - 4);
    const size_t from = body.size() * data[1] / 256;
    const size_t to = std::max(from, body.size() * data[2] / 256);
    const size_t length = (channel::JsonLineFramer::kMaxPending + 1) * (data[3] + 1) / 256;
    const std::string_view repeated = body.substr(from, to - from);
    const std::string_view tail = body.substr(to);
    // No longer than an input could be spelled out whole: a line one byte past the held limit.
    const size_t room = kMaxBytes - std::min(kMaxBytes, tail.size());
    bytes = body.substr(0, std::min(from, room));
    while (!repeated.empty() && bytes.size() < std::min(from + length, room)) {
      bytes += repeated.substr(0, room - bytes.size());
    }
    bytes += tail.substr(0, kMaxBytes - bytes.size());
  } else {
    bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  krlink::channel::passwordReplyOutcome(bytes);

  channel::JsonValueScanner scanner;
  scanner.scan(bytes);
  if (scanner.complete() !=
      (channel::jsonCompleteness(bytes) == channel::JsonCompleteness::Complete)) {
    __builtin_trap();
  }

  channel::JsonLineFramer framer;
  std::string yardstickPending;
  const bool measure = bytes.size() <= kYardstickBytes;
  auto& reader = krlink::ConnectManage::sharedConnectManage();
  fuzzsupport::ReadLengths lengths(bytes.size(), step);
  size_t handed = 0;
  for (size_t at = 0; at < bytes.size();) {
    const auto chunk = std::string_view(bytes).substr(at, lengths.next());
    at += chunk.size();
    const auto messages = framer.feed(chunk);
    if (measure && messages != yardstickFeed(yardstickPending, chunk)) __builtin_trap();
    for (const auto& message : messages) {
      if (handed++ < kReaderMessages) reader.analysisData(message);
    }
  }
  // Each byte is scanned at most twice, however the reads were cut.
  if (framer.bytesScanned() > 2 * bytes.size()) __builtin_trap();
  return 0;
}
