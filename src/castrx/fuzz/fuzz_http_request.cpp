// Feeds arbitrary bytes to the request parser the way the connection server does: in pieces,
// with left-over bytes going to a fresh record after every complete request. No more than
// fuzzsupport::kMaxReads pieces and as many requests: four megabytes of the shortest request
// would otherwise be a quarter of a million records made and freed. An input may be a recipe
// for a longer one (platform/fuzz/Recipe.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "castrx/http_request.h"
#include "platform/fuzz/LongInputs.h"
#include "platform/fuzz/Reads.h"
#include "platform/fuzz/Recipe.h"

namespace {
// As -max_len in fuzz_castrx_http_request.options: what a recipe may expand to.
constexpr size_t kMaxInput = 4276225;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> expanded;
  if (fuzzsupport::expandRecipe(data, size, kMaxInput, expanded)) {
    data = expanded.data();
    size = expanded.size();
  }
  if (size == 0) return 0;
  // The first byte picks the piece size, so splits inside every token get exercised.
  fuzzsupport::ReadLengths pieces(size - 1, 1 + data[0] % 64);
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  http_request_t* request = http_request_init();
  size_t requests = 0;
  while (left > 0) {
    int n = static_cast<int>(std::min(left, pieces.next()));
    int rest = http_request_add_data(request, bytes, n);
    if (http_request_has_error(request)) break;
    if (http_request_is_complete(request)) {
      (void)http_request_get_method(request);
      (void)http_request_get_header(request, "CSeq");
      int len = 0;
      (void)http_request_get_data(request, &len);
      http_request_destroy(request);
      request = http_request_init();
      if (++requests == fuzzsupport::kMaxReads) break;
    }
    bytes += n - rest;
    left -= static_cast<size_t>(n - rest);
  }
  http_request_destroy(request);
  return 0;
}
