// The receiver's replies on the cast session's control channel: framing in reads of any size,
// then the body read as a property list or JSON (or as a binary property list only), the audio
// port and the encoder request.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cast/session/RtspMessage.h"
#include "cast/session/RtspReplyFramer.h"
#include "platform/fuzz/LongInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  cast::RtspReplyFramer framer;
  const size_t step = 1 + data[0] % 64;
  std::span<const uint8_t> rest(data + 1, size - 1);
  while (!rest.empty()) {
    auto part = rest.first(std::min(step, rest.size()));
    rest = rest.subspan(part.size());
    for (const auto& reply : framer.feed(part)) {
      if (reply.body.size() > cast::RtspReplyFramer::kMaxBody) __builtin_trap();
      if (auto dict = cast::RtspMessage::parseBody(reply.body))
        (void)cast::RtspMessage::audioDataPort(*dict);
      if (auto dict = cast::RtspMessage::parseBinaryPlistBody(reply.body))
        (void)cast::RtspMessage::audioDataPort(*dict);
      cast::EncoderAttributes attributes;
      (void)cast::RtspMessage::checkEncoderRequest(
          std::string(reply.body.begin(), reply.body.end()), attributes);
    }
  }
  return 0;
}
