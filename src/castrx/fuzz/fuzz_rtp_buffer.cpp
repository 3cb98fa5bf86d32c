// Queues arbitrary RTP packets into the audio reorder buffer (raw and AAC-ELD) and drains it
// after each, as the receiver thread does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "castrx/castrx_buffer.h"
#include "platform/fuzz/LongInputs.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  av_log_set_level(AV_LOG_QUIET);
  // Opening a decoder is slow: one buffer per codec lives for the whole run, emptied per input.
  static castrx_buffer_t* const eld = castrx_buffer_init(CASTRX_CODEC_AAC_ELD);
  static castrx_buffer_t* const pcm = castrx_buffer_init(CASTRX_CODEC_PCM);
  castrx_buffer_t* buffer = (data[0] & 1) ? eld : pcm;
  castrx_buffer_flush(buffer, -1);
  size_t off = 1;
  // Records: a 2-byte big-endian length (0 means a flush to the next two bytes), then the
  // packet. Packets run up to the receive buffer's 32 KiB.
  while (off + 2 <= size) {
    size_t len = size_t(data[off]) << 8 | data[off + 1];
    off += 2;
    if (len == 0) {
      if (off + 2 > size) break;
      castrx_buffer_flush(buffer, (data[off] & 0x80) ? -1 : (data[off] << 8 | data[off + 1]));
      off += 2;
      continue;
    }
    if (off + len > size) len = size - off;
    castrx_buffer_queue(buffer, data + off, static_cast<int>(len));
    off += len;
    int n = 0;
    int guard = 0;
    while (const void* slot = castrx_buffer_dequeue(buffer, &n)) {
      if (n < 0 || n > CASTRX_BUFFER_SLOT_BYTES) std::abort();
      if (n > 0) {
        volatile unsigned char sink = static_cast<const unsigned char*>(slot)[n - 1];
        (void)sink;
      }
      if (++guard > CASTRX_BUFFER_SLOTS) std::abort();  // never more than one window
    }
  }
  return 0;
}
