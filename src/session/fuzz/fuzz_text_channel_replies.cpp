// The receiver's answers on the text command channel and the direct-cast heartbeat, in reads
// cut at arbitrary places. Each answer is collected the way the channel collects it (until the
// request's completeness rule says whole), then read: as the server information, as the
// password verdict, and as a heartbeat command. The first byte picks where reads are cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connect/ServerInfoReply.h"
#include "link/channel/KRGlobalSocket.h"
#include "link/channel/ReplyRules.h"
#include "platform/fuzz/LongInputs.h"
#include "platform/fuzz/Reads.h"
#include "session/SessionRules.h"

namespace {

namespace channel = krlink::channel;

// Reads go into `collected` until the answer's rule says it holds an answer; every answer found
// is handed on and collecting starts again, as with one request after another. An answer that
// passes the channel's length limit without being whole ends unread.
template <typename Rule, typename Take>
void collect(std::string_view bytes, size_t step, Take take) {
  std::string collected;
  Rule whole;
  fuzzsupport::ReadLengths lengths(bytes.size(), step);
  for (size_t at = 0; at < bytes.size();) {
    const auto read = bytes.substr(at, lengths.next());
    at += read.size();
    collected += read;
    if (whole(collected)) {
      take(collected);
    } else if (collected.size() <= krlink::KRGlobalSocket::kMaxAnswerBytes) {
      continue;
    }
    collected.clear();
    whole = Rule();
  }
  if (!collected.empty()) take(collected);  // what a time-out would leave
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  collect<channel::JsonAnswerRule>(bytes, step, [](const std::string& answer) {
    (void)channel::looksLikeJsonObject(answer);
    auto reply = korvia::ServerInfoReply::parse(answer);
    if (reply && reply->name) (void)korvia::ServerInfoReply::parseFeatureWord(*reply->name);
  });

  collect<channel::PasswordAnswerRule>(bytes, step, [](const std::string& answer) {
    auto outcome = channel::passwordReplyOutcome(answer);
    // Anything not UTF-8 is never read as a verdict.
    if (outcome != channel::PasswordReply::Unrecognised && !channel::isValidUtf8(answer)) {
      __builtin_trap();
    }
  });

  // Heartbeat replies come one read at a time.
  fuzzsupport::ReadLengths lengths(bytes.size(), step);
  for (size_t at = 0; at < bytes.size();) {
    const auto read = bytes.substr(at, lengths.next());
    at += read.size();
    if (auto command = session::rules::directCastCommand(read)) {
      (void)session::rules::directCastAction(*command, false, false);
    }
  }
  (void)session::rules::directCastCommand(bytes);
  return 0;
}
