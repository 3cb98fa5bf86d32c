#include "castrx/castrx_handler.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "castrx/castrx_require.h"

struct castrx_handler_s {
  const castrx_callbacks_t* callbacks = nullptr;
  // Grows (doubling, never shrinking) up to DATA_MEMORY_LEN as packets need it, so a stream
  // of small packets does not hold 2 MiB and a steady stream allocates nothing.
  std::unique_ptr<unsigned char[]> buffer;
  size_t capacity = 0;
  size_t buffered = 0;

  bool reserve(size_t needed) {
    if (needed <= capacity) return true;
    size_t next = capacity ? capacity : 64 * 1024;
    while (next < needed) next *= 2;
    if (next > DATA_MEMORY_LEN) next = DATA_MEMORY_LEN;
    std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[next]);
    if (!grown) return false;
    if (buffered) std::memcpy(grown.get(), buffer.get(), buffered);
    buffer = std::move(grown);
    capacity = next;
    return true;
  }
};

namespace {

// Media packet header (little-endian); only length and type are read here:
//   offset 0   4 bytes  payload length (unsigned 32-bit)
//   offset 4   2 bytes  packet type
//   offset 6   2 bytes  zero
//   offset 8   8 bytes  timestamp (32.32)
//   offset 16 112 bytes zero
//   offset 128          payload
uint32_t readLength(const unsigned char* h) {
  return static_cast<uint32_t>(h[0]) | (static_cast<uint32_t>(h[1]) << 8) |
         (static_cast<uint32_t>(h[2]) << 16) | (static_cast<uint32_t>(h[3]) << 24);
}
int readType(const unsigned char* h) { return h[4] | (h[5] << 8); }

// Dispatches every complete packet at the front of the buffer; -1 on an impossible length.
int drain(castrx_handler_t* handler, const char* remote_ip) {
  size_t offset = 0;
  int result = 0;
  while (handler->buffered - offset >= CASTRX_MEDIA_HEADER_LEN) {
    const unsigned char* head = handler->buffer.get() + offset;
    uint64_t length = readLength(head);
    if (length > CASTRX_MAX_PAYLOAD) {
      std::printf("castrx: impossible packet length %llu from %s, closing\n",
                  static_cast<unsigned long long>(length), remote_ip);
      result = -1;
      break;
    }
    uint64_t total = CASTRX_MEDIA_HEADER_LEN + length;
    if (handler->buffered - offset < total) break;
    if (length > 0 && handler->callbacks && handler->callbacks->video_process_data) {
      handler->callbacks->video_process_data(handler->callbacks->opaque, remote_ip,
                                             head + CASTRX_MEDIA_HEADER_LEN,
                                             static_cast<int>(length), readType(head));
    }
    offset += static_cast<size_t>(total);
  }
  if (offset > 0) {
    std::memmove(handler->buffer.get(), handler->buffer.get() + offset, handler->buffered - offset);
    handler->buffered -= offset;
  }
  return result;
}

}  // namespace

castrx_handler_t* castrx_handler_init(const castrx_callbacks_t* callbacks) {
  auto* h = new (std::nothrow) castrx_handler_s();
  if (!h) return nullptr;
  h->callbacks = callbacks;
  return h;
}

void castrx_handler_destroy(castrx_handler_t* handler) { delete handler; }

int castrx_handler_add_data(castrx_handler_t* handler, const char* remote_ip,
                            const unsigned char* data, int datalen) {
  if (!handler || !remote_ip) {
    std::printf("CastRx Handler or Request ip is NULL\n");
    return 0;
  }
  if (!data || datalen <= 0) return 0;
  size_t left = static_cast<size_t>(datalen);
  while (left > 0) {
    // Take what fits; a packet never needs more than the whole buffer, so draining always
    // makes room for the rest.
    size_t room = DATA_MEMORY_LEN - handler->buffered;
    size_t take = left < room ? left : room;
    if (!handler->reserve(handler->buffered + take)) return -1;
    std::memcpy(handler->buffer.get() + handler->buffered, data, take);
    handler->buffered += take;
    data += take;
    left -= take;
    if (drain(handler, remote_ip) < 0) return -1;
  }
  return 0;
}
