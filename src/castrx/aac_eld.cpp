/*
 * Turns AAC-ELD access units into fixed 1920-byte blocks of interleaved stereo PCM through
 * libavcodec. Opening builds a context from a hard-coded configuration, since raw access units
 * carry none of their own. One packet and one frame are then reused by each decode call, so a
 * decoder serves one call at a time. A decode copies the payload into the packet, sends it, takes
 * one frame back and converts it from planar float. Input that fails at any of these steps yields
 * zero bytes, and the decoder stays open for the next unit.
 */
#include "castrx/aac_eld.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "castrx/castrx_require.h"

namespace {
// ISO/IEC 14496-3 AudioSpecificConfig:
//   11111 000111 0100 0010 1 0 0 0 0000 0 0 ...
//   |AOT escape=31 then 39-32=7|freq idx 4|chan cfg 2|frameLengthFlag=1 (480)|resilience 0 0 0
//   |ldSbrPresentFlag 0|ELDEXT_TERM 0000
constexpr unsigned char kAudioSpecificConfig[4] = {0xF8, 0xE8, 0x50, 0x00};
// Must agree with the frame length in the configuration above and with AAC_ELD_FRAME_BYTES, which
// sizes the caller's buffer as 480 * 2 * 2.
constexpr int kFrameSamples = 480;
constexpr int kChannels = 2;
}  // namespace

struct aac_eld_decoder_s {
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  // The three free calls accept null pointers, so open can delete a half-built decoder at any
  // step. Freeing the context also frees its extradata.
  ~aac_eld_decoder_s() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
  }
};

aac_eld_decoder_t* aac_eld_decoder_open() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!codec) {
    std::printf("aacDecoder open faild!\n");
    return nullptr;
  }
  auto* d = new (std::nothrow) aac_eld_decoder_s();
  if (!d) return nullptr;
  d->ctx = avcodec_alloc_context3(codec);
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (!d->ctx || !d->packet || !d->frame) {
    std::printf("aacDecoder open faild!\n");
    delete d;
    return nullptr;
  }
  // The context takes ownership of this buffer, so it has to come from libav's allocator. The
  // zeroed tail is there because the bitstream reader may read past the last configuration byte.
  d->ctx->extradata = static_cast<uint8_t*>(
      av_mallocz(sizeof(kAudioSpecificConfig) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!d->ctx->extradata) {
    delete d;
    return nullptr;
  }
  std::memcpy(d->ctx->extradata, kAudioSpecificConfig, sizeof(kAudioSpecificConfig));
  d->ctx->extradata_size = sizeof(kAudioSpecificConfig);
  d->ctx->sample_rate = 44100;
  av_channel_layout_default(&d->ctx->ch_layout, kChannels);
  d->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(d->ctx, codec, nullptr) < 0) {
    std::printf("Unable to set configRaw\n");
    delete d;
    return nullptr;
  }
  // No frame has been decoded yet, so frame_size may still be the 480 fallback.
  aac_eld_stream_info info{};
  aac_eld_get_stream_info(d, &info);
  std::printf(
      "stream info: channel = %d\tsample_rate = %d\tframe_size = %d\taot = %d\tbitrate = %d\n",
      info.channels, info.sample_rate, info.frame_size, 39, static_cast<int>(d->ctx->bit_rate));
  return d;
}

void aac_eld_decoder_close(aac_eld_decoder_t* decoder) { delete decoder; }

void aac_eld_get_stream_info(aac_eld_decoder_t* decoder, aac_eld_stream_info* info) {
  CASTRX_REQUIRE(decoder && info);
  info->sample_rate = decoder->ctx->sample_rate;
  info->channels = decoder->ctx->ch_layout.nb_channels;
  // The frame length comes from the configuration; the decoder reports it once it has one.
  info->frame_size = decoder->ctx->frame_size > 0 ? decoder->ctx->frame_size : kFrameSamples;
}

namespace {
int16_t toS16(float v) {
  // Clamping first keeps loud samples from wrapping around in the cast. Full scale is symmetric:
  // 1.0 gives 32767, -1.0 gives -32767, and 0.25 gives 8191.75, rounded to 8192.
  float s = std::lrintf(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
  return static_cast<int16_t>(s);
}
}  // namespace

int aac_eld_decode(aac_eld_decoder_t* decoder, unsigned char* pcm, int* pcmlen,
                   const unsigned char* payload, int payloadlen) {
  CASTRX_REQUIRE(decoder && pcm && pcmlen);
  *pcmlen = 0;
  if (!payload || payloadlen <= 0) return 0;
  // The decoder may read a little past the end of its input: give it a padded copy.
  if (av_new_packet(decoder->packet, payloadlen) < 0) return 0;
  std::memcpy(decoder->packet->data, payload, static_cast<size_t>(payloadlen));
  int err = avcodec_send_packet(decoder->ctx, decoder->packet);
  // The codec keeps its own reference or copy of what it was sent, so the packet can be emptied on
  // success and failure alike.
  av_packet_unref(decoder->packet);
  if (err < 0) {
    std::printf("aacDecoder_DecodeFrame : 0x%x\n", static_cast<unsigned>(-err));
    // Drops the state left by the rejected unit, so that the next one starts from a clean context.
    avcodec_flush_buffers(decoder->ctx);
    return 0;
  }
  // Also fails when the decoder wants more input before it can give a frame; the caller then sees
  // a call without output.
  err = avcodec_receive_frame(decoder->ctx, decoder->frame);
  if (err < 0) {
    std::printf("aacDecoder_DecodeFrame : 0x%x\n", static_cast<unsigned>(-err));
    return 0;
  }
  AVFrame* f = decoder->frame;
  int channels = f->ch_layout.nb_channels;
  // The loop below reads exactly 480 floats from each plane and fills the whole output block, so a
  // frame of another sample format or length must not reach it.
  if (f->format != AV_SAMPLE_FMT_FLTP || channels < 1 || f->nb_samples != kFrameSamples) {
    av_frame_unref(f);
    return 0;
  }
  // Planar float to interleaved signed 16-bit stereo; a mono frame is doubled.
  auto* out = reinterpret_cast<int16_t*>(pcm);
  const auto* left = reinterpret_cast<const float*>(f->extended_data[0]);
  const auto* right = reinterpret_cast<const float*>(f->extended_data[channels > 1 ? 1 : 0]);
  for (int i = 0; i < kFrameSamples; i++) {
    out[2 * i] = toS16(left[i]);
    out[2 * i + 1] = toS16(right[i]);
  }
  av_frame_unref(f);
  *pcmlen = AAC_ELD_FRAME_BYTES;
  return payloadlen;
}
