#pragma once

// Reorders the RTP packets of one audio stream within a window of 32 and hands them out one
// sequence number at a time, filling each gap with silence at once.
typedef struct castrx_buffer_s castrx_buffer_t;

// Codec types: what a slot holds and how the host uses it.
enum {
  CASTRX_CODEC_RAW = 1,      // the payload as sent (ignored by the host)
  CASTRX_CODEC_AAC_ELD = 2,  // decoded to 16-bit stereo PCM at 44.1 kHz, 1920 bytes a packet
  CASTRX_CODEC_PCM = 4,      // the payload as sent: the room microphone
};

constexpr int CASTRX_BUFFER_SLOTS = 32;
constexpr int CASTRX_BUFFER_SLOT_BYTES = 2048;
constexpr int CASTRX_BUFFER_MAX_PACKET = 32768;

castrx_buffer_t* castrx_buffer_init(int codec);
void castrx_buffer_destroy(castrx_buffer_t* buffer);
// 1 queued, 0 dropped (late, duplicate, or a payload larger than a slot), -1 bad length.
int castrx_buffer_queue(castrx_buffer_t* buffer, const unsigned char* data, int datalen);
// The next slot to hand out, or null; valid until the next call on the buffer.
const void* castrx_buffer_dequeue(castrx_buffer_t* buffer, int* length);
// 0..65535 restarts the window at that number; anything else empties the buffer.
void castrx_buffer_flush(castrx_buffer_t* buffer, int next_seq);
// Whether the buffer has a working AAC-ELD decoder (codec 2 only).
int castrx_buffer_has_decoder(castrx_buffer_t* buffer);
