// The receiver's replies on the cast session's control channel: framing in reads of any size
// (each byte searched for a header's end about once, however small the reads), then the body
// read as a property list or JSON (or as a binary property list only) and written out as JSON
// again, the audio port and the encoder request. A body the peer-document checks let through
// must also nest no deeper than they counted once the property-list library has read it: a count
// that misses tags the library sees (or the other way round) lets a reply nest as deep as it
// likes.

#include <plist/plist.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cast/session/RtspMessage.h"
#include "cast/session/RtspReplyFramer.h"
#include "platform/foundation/PeerDocumentLimits.h"
#include "platform/fuzz/LongInputs.h"
#include "platform/fuzz/Reads.h"

namespace {

// The containers' depth of the tree the library builds, walked without recursion.
int parsedDepth(plist_t root) {
  int deepest = 0;
  std::vector<std::pair<plist_t, int>> pending{{root, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    const plist_type type = plist_get_node_type(node);
    if (type != PLIST_ARRAY && type != PLIST_DICT) continue;
    deepest = std::max(deepest, depth);
    if (type == PLIST_ARRAY) {
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
        pending.emplace_back(plist_array_get_item(node, i), depth + 1);
      continue;
    }
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    for (;;) {
      plist_t value = nullptr;
      plist_dict_next_item(node, it, nullptr, &value);  // no key: its getter asserts
      if (!value) break;
      pending.emplace_back(value, depth + 1);
    }
    free(it);
  }
  return deepest;
}

void checkCountedDepth(std::span<const uint8_t> body) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (text.empty() || !foundation::plistWithinLimits(text)) return;
  plist_t root = nullptr;
  plist_from_memory(text.data(), uint32_t(text.size()), &root);
  if (!root) return;
  // The XML count allows the outer "plist" element and a value inside the innermost container
  // besides the containers; a text without them may spend those levels on containers.
  if (parsedDepth(root) > foundation::kPeerDocumentMaxDepth + 2) __builtin_trap();
  plist_free(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  cast::RtspReplyFramer framer;
  const size_t step = 1 + data[0] % 64;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  fuzzsupport::ReadLengths lengths(rest.size(), step);
  size_t reads = 0;
  for (size_t at = 0; at < rest.size(); ++reads) {
    const auto part = rest.subspan(at, std::min(lengths.next(), rest.size() - at));
    at += part.size();
    for (const auto& reply : framer.feed(part)) {
      if (reply.body.size() > cast::RtspReplyFramer::kMaxBody) __builtin_trap();
      // What is read can be written out as JSON again: its strings are UTF-8 (dump() throws
      // on anything else).
      if (auto dict = cast::RtspMessage::parseBody(reply.body)) {
        (void)cast::RtspMessage::audioDataPort(*dict);
        (void)dict->dump();
      }
      if (auto dict = cast::RtspMessage::parseBinaryPlistBody(reply.body)) {
        (void)cast::RtspMessage::audioDataPort(*dict);
        (void)dict->dump();
      }
      cast::EncoderAttributes attributes;
      (void)cast::RtspMessage::checkEncoderRequest(
          std::string(reply.body.begin(), reply.body.end()), attributes);
      checkCountedDepth(reply.body);
    }
  }
  // The search for a header's end never goes back over what an earlier read searched.
  if (framer.bytesSearched() > rest.size() + 3 * reads) __builtin_trap();
  return 0;
}
