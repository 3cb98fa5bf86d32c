/*
 * Decodes AAC access units to interleaved float samples through libavcodec. The constructor opens
 * the codec with the stream's configuration; if that fails, error_ holds the reason, context_
 * stays empty and decode refuses each call. libav's error messages are counted for the whole
 * process, not per decoder.
 */
#include "aaceld/AacEldDecoder.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {
std::atomic<int> gLoggedErrors{0};

void countErrors(void* avcl, int level, const char* fmt, va_list args) {
  // libav levels fall as severity rises, so this takes errors and anything worse.
  if (level <= AV_LOG_ERROR) {
    ++gLoggedErrors;
    std::vfprintf(stderr, fmt, args);
  }
}

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}
}  // namespace

void AacEldDecoder::ContextDeleter::operator()(AVCodecContext* c) const {
  // The free function wants the pointer's address and nulls it; here that is just the local copy.
  avcodec_free_context(&c);
}
void AacEldDecoder::FrameDeleter::operator()(AVFrame* f) const { av_frame_free(&f); }
void AacEldDecoder::PacketDeleter::operator()(AVPacket* p) const { av_packet_free(&p); }

int AacEldDecoder::loggedErrors() { return gLoggedErrors.load(); }

AacEldDecoder::AacEldDecoder(std::span<const uint8_t> asc) {
  av_log_set_callback(countErrors);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) {
    error_ = "no AAC decoder";
    return;
  }
  std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(codec));
  // libavcodec requires zeroed padding after the configuration bytes. The context frees this
  // buffer, so it must come from libav's allocator.
  auto* extradata = static_cast<uint8_t*>(av_mallocz(asc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(extradata, asc.data(), asc.size());
  context->extradata = extradata;
  context->extradata_size = static_cast<int>(asc.size());
  const int rc = avcodec_open2(context.get(), codec, nullptr);
  if (rc < 0) {
    error_ = "avcodec_open2: " + avError(rc);
    return;
  }
  // Handed over only once the codec is open, so a non-empty context_ means a usable decoder.
  context_ = std::move(context);
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
}

AacEldDecoder::~AacEldDecoder() = default;

bool AacEldDecoder::decode(std::span<const uint8_t> accessUnit, std::vector<float>& pcm) {
  if (!context_) return false;
  if (av_new_packet(packet_.get(), static_cast<int>(accessUnit.size())) < 0) {
    error_ = "av_new_packet";
    return false;
  }
  std::memcpy(packet_->data, accessUnit.data(), accessUnit.size());
  int rc = avcodec_send_packet(context_.get(), packet_.get());
  // The decoder keeps its own reference to the data, so the packet can be released at once and
  // reused, even when sending failed.
  av_packet_unref(packet_.get());
  if (rc < 0) {
    error_ = "send_packet: " + avError(rc);
    return false;
  }
  bool gotFrame = false;
  // One packet may yield several frames, so this drains the decoder until it returns a code other
  // than 0.
  while ((rc = avcodec_receive_frame(context_.get(), frame_.get())) == 0) {
    gotFrame = true;
    channels_ = frame_->ch_layout.nb_channels;
    if (frame_->format != AV_SAMPLE_FMT_FLTP) {
      error_ = "unexpected sample format";
      return false;
    }
    // Planar input has one array per channel; the output alternates them. Left {1, 2} and right
    // {3, 4} append 1, 3, 2, 4. Earlier contents of pcm are kept.
    for (int i = 0; i < frame_->nb_samples; ++i) {
      for (int ch = 0; ch < channels_; ++ch) {
        pcm.push_back(reinterpret_cast<const float*>(frame_->extended_data[ch])[i]);
      }
    }
    av_frame_unref(frame_.get());
  }
  // EAGAIN is the normal end of the loop: the decoder wants more input.
  if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
    error_ = "receive_frame: " + avError(rc);
    return false;
  }
  // An access unit that is accepted but yields no frame counts as a failure.
  if (!gotFrame) {
    error_ = "no frame";
    return false;
  }
  return true;
}
