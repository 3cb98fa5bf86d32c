// Feeds arbitrary bytes to the request parser the way the connection server does: in pieces,
// with left-over bytes going to a fresh record after every complete request.
#include <cstddef>
#include <cstdint>

#include "castrx/http_request.h"
#include "platform/fuzz/LongInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size, so splits inside every token get exercised.
  size_t piece = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  http_request_t* request = http_request_init();
  while (left > 0) {
    int n = static_cast<int>(left < piece ? left : piece);
    int rest = http_request_add_data(request, bytes, n);
    if (http_request_has_error(request)) break;
    if (http_request_is_complete(request)) {
      (void)http_request_get_method(request);
      (void)http_request_get_header(request, "CSeq");
      int len = 0;
      (void)http_request_get_data(request, &len);
      http_request_destroy(request);
      request = http_request_init();
    }
    bytes += n - rest;
    left -= static_cast<size_t>(n - rest);
  }
  http_request_destroy(request);
  return 0;
}
