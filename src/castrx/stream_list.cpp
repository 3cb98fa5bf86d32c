#include "castrx/stream_list.h"

#include <plist/plist.h>

#include <memory>
#include <string_view>

#include "platform/foundation/PeerDocumentLimits.h"

namespace {

struct StreamListPlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};

}  // namespace

bool castrx_read_first_stream(const char* data, int datalen, int64_t* type,
                              uint64_t* audio_format) {
  if (!data || datalen <= 0) return false;
  // The peer's body reaches a parser that recurses once per level of nesting and copies a
  // shared object once per reference: only a list within bounds is read at all.
  if (!foundation::binaryPlistWithinLimits(std::string_view(data, static_cast<size_t>(datalen)))) {
    return false;
  }
  plist_t raw = nullptr;
  plist_from_bin(data, static_cast<uint32_t>(datalen), &raw);
  std::unique_ptr<void, StreamListPlistFree> root(raw);
  if (!root || plist_get_node_type(raw) != PLIST_DICT) return false;
  plist_t streams = plist_dict_get_item(raw, "streams");
  if (!streams || plist_get_node_type(streams) != PLIST_ARRAY ||
      plist_array_get_size(streams) < 1) {
    return false;
  }
  plist_t first = plist_array_get_item(streams, 0);
  if (!first || plist_get_node_type(first) != PLIST_DICT) return false;
  plist_t t = plist_dict_get_item(first, "type");
  if (!t || plist_get_node_type(t) != PLIST_UINT) return false;
  uint64_t value = 0;
  plist_get_uint_val(t, &value);
  *type = static_cast<int64_t>(value);
  if (audio_format) {
    *audio_format = 0;
    plist_t f = plist_dict_get_item(first, "audioFormat");
    if (f && plist_get_node_type(f) == PLIST_UINT) plist_get_uint_val(f, audio_format);
  }
  return true;
}
