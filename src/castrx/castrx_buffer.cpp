#include "castrx/castrx_buffer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "castrx/aac_eld.h"
#include "castrx/castrx_require.h"

namespace {

struct Entry {
  bool available = false;
  uint16_t seqnum = 0;
  int filled = 0;
  unsigned char* slot = nullptr;
};

// d(a, b): a - b as a signed 16-bit value; a comes before b when negative.
int16_t seqDiff(uint16_t a, uint16_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(a - b));
}

}  // namespace

struct castrx_buffer_s {
  int codec = 0;
  aac_eld_decoder_t* decoder = nullptr;
  bool empty = true;
  int last_payload = CASTRX_BUFFER_SLOT_BYTES;  // size of a raw frame, as last seen
  uint16_t first = 0;
  uint16_t last = 0;
  Entry entries[CASTRX_BUFFER_SLOTS];
  std::vector<unsigned char> block;

  ~castrx_buffer_s() { aac_eld_decoder_close(decoder); }

  void clearEntries() {
    for (Entry& e : entries) {
      e.available = false;
      e.filled = 0;
    }
  }
};

castrx_buffer_t* castrx_buffer_init(int codec) {
  CASTRX_REQUIRE(codec == CASTRX_CODEC_RAW || codec == CASTRX_CODEC_AAC_ELD ||
                 codec == CASTRX_CODEC_PCM);
  auto* b = new (std::nothrow) castrx_buffer_s();
  if (!b) return nullptr;
  b->codec = codec;
  b->block.assign(static_cast<size_t>(CASTRX_BUFFER_SLOTS * CASTRX_BUFFER_SLOT_BYTES), 0);
  for (int i = 0; i < CASTRX_BUFFER_SLOTS; i++) {
    b->entries[i].slot = b->block.data() + i * CASTRX_BUFFER_SLOT_BYTES;
  }
  if (codec == CASTRX_CODEC_AAC_ELD) {
    // Without a decoder the stream still keeps its timing: packets come out with length 0.
    b->decoder = aac_eld_decoder_open();
  }
  return b;
}

void castrx_buffer_destroy(castrx_buffer_t* buffer) { delete buffer; }

int castrx_buffer_has_decoder(castrx_buffer_t* buffer) { return buffer->decoder ? 1 : 0; }

// RTP packet (RFC 3550); only the sequence number is read:
//   0               1               2               3
//   |V=2|P|X| CC    |M| PT          | sequence number (BE)          |
//   | timestamp                                                     |
//   | SSRC                                                          |
//   | payload ...
int castrx_buffer_queue(castrx_buffer_t* buffer, const unsigned char* data, int datalen) {
  CASTRX_REQUIRE(buffer);
  if (!data || datalen < 12 || datalen > CASTRX_BUFFER_MAX_PACKET) return -1;
  const int payloadlen = datalen - 12;
  if (buffer->codec != CASTRX_CODEC_AAC_ELD && payloadlen > CASTRX_BUFFER_SLOT_BYTES) {
    // A raw payload must fit its slot; it is never cut or copied past it.
    std::printf("castrx: dropping audio payload of %d bytes (slot holds %d)\n", payloadlen,
                CASTRX_BUFFER_SLOT_BYTES);
    return 0;
  }
  const uint16_t seq = static_cast<uint16_t>((data[2] << 8) | data[3]);

  if (!buffer->empty && seqDiff(seq, buffer->first) < 0) return 0;  // late
  if (!buffer->empty &&
      seqDiff(seq, static_cast<uint16_t>(buffer->first + CASTRX_BUFFER_SLOTS)) >= 0) {
    // Too far ahead: restart the window at this packet.
    buffer->clearEntries();
    buffer->first = seq;
    buffer->last = static_cast<uint16_t>(seq - 1);
  }
  Entry& e = buffer->entries[seq % CASTRX_BUFFER_SLOTS];
  if (e.available && e.seqnum == seq) return 0;  // duplicate

  e.seqnum = seq;
  e.available = true;
  if (buffer->codec == CASTRX_CODEC_AAC_ELD) {
    e.filled = 0;
    if (buffer->decoder) {
      aac_eld_decode(buffer->decoder, e.slot, &e.filled, data + 12, payloadlen);
    }
  } else {
    if (payloadlen > 0) {
      std::memcpy(e.slot, data + 12, static_cast<size_t>(payloadlen));
      buffer->last_payload = payloadlen;
    }
    e.filled = payloadlen;
  }

  if (buffer->empty) {
    buffer->first = seq;
    buffer->last = seq;
    buffer->empty = false;
  }
  if (seqDiff(seq, buffer->last) > 0) buffer->last = seq;
  return 1;
}

const void* castrx_buffer_dequeue(castrx_buffer_t* buffer, int* length) {
  CASTRX_REQUIRE(buffer && length);
  if (buffer->empty) return nullptr;
  if (static_cast<uint16_t>(buffer->last - buffer->first) >= 32767) return nullptr;
  Entry& e = buffer->entries[buffer->first % CASTRX_BUFFER_SLOTS];
  buffer->first++;
  if (e.available) {
    e.available = false;
    *length = e.filled;
    e.filled = 0;
    return e.slot;
  }
  // Missing: one frame of silence of the codec's size.
  int silence = buffer->codec == CASTRX_CODEC_AAC_ELD ? AAC_ELD_FRAME_BYTES : buffer->last_payload;
  std::memset(e.slot, 0, static_cast<size_t>(silence));
  *length = silence;
  return e.slot;
}

void castrx_buffer_flush(castrx_buffer_t* buffer, int next_seq) {
  CASTRX_REQUIRE(buffer);
  buffer->clearEntries();
  if (next_seq >= 0 && next_seq <= 0xFFFF) {
    buffer->first = static_cast<uint16_t>(next_seq);
    buffer->last = static_cast<uint16_t>(next_seq - 1);
    // The window is now defined, also when nothing had arrived yet: earlier packets are late.
    buffer->empty = false;
  } else {
    buffer->empty = true;
  }
}
