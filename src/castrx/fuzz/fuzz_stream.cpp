// Feeds arbitrary bytes to a stream connection's reassembler in pieces (fuzzsupport::kMaxReads
// at most), checking that every dispatched packet lies within what was fed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "castrx/castrx_handler.h"
#include "platform/fuzz/LongInputs.h"
#include "platform/fuzz/Reads.h"

namespace {
size_t g_dispatched = 0;
void onPacket(void*, const char*, const unsigned char* data, int length, int) {
  if (length <= 0 || length > CASTRX_MAX_PAYLOAD) std::abort();
  volatile unsigned char sink = data[0] ^ data[length - 1];  // touch both ends
  (void)sink;
  g_dispatched += static_cast<size_t>(length);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzzsupport::ReadLengths pieces(size - 2, 1 + (data[0] | (data[1] << 8)) % 4096);
  castrx_callbacks_t cb{};
  cb.video_process_data = onPacket;
  castrx_handler_t* h = castrx_handler_init(&cb);
  g_dispatched = 0;
  for (size_t off = 2; off < size;) {
    const size_t n = std::min(size - off, pieces.next());
    if (castrx_handler_add_data(h, "127.0.0.1", data + off, static_cast<int>(n)) < 0) break;
    off += n;
  }
  if (g_dispatched > size) std::abort();
  castrx_handler_destroy(h);
  return 0;
}
