#pragma once

// AAC-ELD decoding of the receiver's audio: raw access units of a fixed configuration
// (audio specific config F8 E8 50 00: object type 39, 44.1 kHz, stereo, 480-sample frames,
// no SBR), decoded to interleaved signed 16-bit PCM, 1920 bytes per frame.
typedef struct aac_eld_decoder_s aac_eld_decoder_t;

constexpr int AAC_ELD_FRAME_BYTES = 480 * 2 * 2;

struct aac_eld_stream_info {
  int sample_rate;
  int channels;
  int frame_size;
};

aac_eld_decoder_t* aac_eld_decoder_open();
void aac_eld_decoder_close(aac_eld_decoder_t* decoder);
void aac_eld_get_stream_info(aac_eld_decoder_t* decoder, aac_eld_stream_info* info);

// Decodes one access unit into pcm (capacity at least AAC_ELD_FRAME_BYTES). Sets *pcmlen to 1920
// on success and 0 on failure; returns the payload bytes taken (0 on failure).
int aac_eld_decode(aac_eld_decoder_t* decoder, unsigned char* pcm, int* pcmlen,
                   const unsigned char* payload, int payloadlen);
