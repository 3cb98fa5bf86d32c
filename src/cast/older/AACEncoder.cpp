/*
 * Encodes PCM sample buffers to AAC packets off the caller's thread. Samples are handled on one
 * serial queue, where each is converted to planar float, added to a FIFO, and followed by an
 * attempt to get one packet. The packet or an error then goes to the delegate on a second serial
 * queue, so a slow delegate does not hold up encoding. The converter, buffer, delegate and
 * finished flag are touched on the encoding queue, which stands in for a lock. Finishing releases
 * the converter and waits for results already queued.
 */
#include "cast/older/AACEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstdio>
#include <cstring>

namespace cast {

namespace {

// An AAC-LC packet codes 1024 samples per channel, about 23 ms at 44100 Hz, so input is collected
// until that many are there.
constexpr int kFramesPerPacket = 1024;
constexpr int kChannels = 2;
// The statuses reported for conversion failures, in the platform's status domain.
constexpr int kStatusNoInput = -1;       // the input ran out before a packet was complete
constexpr int kStatusConverter = -50;    // the converter could not be made or refused its input
constexpr int kStatusBufferSmall = -66;  // the packet does not fit the output buffer

foundation::Error statusError(int status) {
  return {AACEncoder::kStatusErrorDomain, status,
          "audio conversion status " + std::to_string(status)};
}

}  // namespace

// Input PCM → planar float (swresample) → a FIFO of whole frames → libavcodec's AAC encoder.
struct AACEncoder::Converter {
  // The pointers start as null so that the destructor can clean up after make gives up at any
  // step.
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  uint32_t inputBytesPerFrame = 0;

  ~Converter() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    if (fifo) av_audio_fifo_free(fifo);
    swr_free(&swr);
    avcodec_free_context(&codec);
  }

  static std::unique_ptr<Converter> make(const AudioStreamDescription& in) {
    // The lowest flag bit marks float: the float flags are 9, which is odd, and the signed integer
    // flags are 12, which is even.
    const bool isFloat = in.mFormatFlags & 1;
    AVSampleFormat inFormat = AV_SAMPLE_FMT_NONE;
    if (isFloat && in.mBitsPerChannel == 32) inFormat = AV_SAMPLE_FMT_FLT;
    if (!isFloat && in.mBitsPerChannel == 16) inFormat = AV_SAMPLE_FMT_S16;
    if (!isFloat && in.mBitsPerChannel == 32) inFormat = AV_SAMPLE_FMT_S32;
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (inFormat == AV_SAMPLE_FMT_NONE || !aac || in.mChannelsPerFrame < 1 || in.mSampleRate <= 0)
      return nullptr;
    auto c = std::make_unique<Converter>();
    c->inputBytesPerFrame = in.mBytesPerFrame;
    c->codec = avcodec_alloc_context3(aac);
    // FFmpeg's own "aac" encoder takes planar float, which is why other layouts go through
    // swresample first.
    c->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->codec->sample_rate = int(in.mSampleRate);
    av_channel_layout_default(&c->codec->ch_layout, kChannels);
    c->codec->profile = FF_PROFILE_AAC_LOW;
    if (avcodec_open2(c->codec, aac, nullptr) < 0) return nullptr;
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, int(in.mChannelsPerFrame));
    // Both sides have the same rate, so this changes sample format and channel count without
    // resampling, and each input frame gives one output frame.
    if (swr_alloc_set_opts2(&c->swr, &c->codec->ch_layout, AV_SAMPLE_FMT_FLTP,
                            c->codec->sample_rate, &inLayout, inFormat, c->codec->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(c->swr) < 0)
      return nullptr;
    // Room for 4096 frames to begin with; av_audio_fifo_write enlarges the FIFO when more is
    // written.
    c->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, kChannels, kFramesPerPacket * 4);
    c->frame = av_frame_alloc();
    c->packet = av_packet_alloc();
    if (!c->fifo || !c->frame || !c->packet) return nullptr;
    return c;
  }

  // Takes the input in; 0 or a status.
  int push(const std::vector<uint8_t>& pcm) {
    if (inputBytesPerFrame == 0) return kStatusConverter;
    const int frames = int(pcm.size() / inputBytesPerFrame);
    // Empty input counts as success, so pull still gets its turn and may find a packet.
    if (frames == 0) return 0;
    uint8_t** planes = nullptr;
    if (av_samples_alloc_array_and_samples(&planes, nullptr, kChannels, frames, AV_SAMPLE_FMT_FLTP,
                                           0) < 0)
      return kStatusConverter;
    const uint8_t* in = pcm.data();
    const int converted = swr_convert(swr, planes, frames, &in, frames);
    int status = 0;
    if (converted < 0 ||
        av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes), converted) < converted)
      status = kStatusConverter;
    // Two frees, because the samples are one block that starts at the first plane and the array of
    // plane pointers is another.
    av_freep(&planes[0]);
    av_freep(&planes);
    return status;
  }

  // One packet at most: the encoder gets one more frame when the FIFO holds one.
  int pull(std::vector<uint8_t>& out) {
    // With samples of 480 frames, the FIFO holds 480, then 960, then 1440. The third call sends
    // 1024 frames on and leaves 416.
    if (av_audio_fifo_size(fifo) >= kFramesPerPacket) {
      // The encoder may still hold a reference to the last frame's data, so the frame lets go of
      // it and gets a new buffer each time.
      av_frame_unref(frame);
      frame->nb_samples = kFramesPerPacket;
      frame->format = AV_SAMPLE_FMT_FLTP;
      frame->sample_rate = codec->sample_rate;
      av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
      if (av_frame_get_buffer(frame, 0) < 0) return kStatusConverter;
      av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), kFramesPerPacket);
      if (avcodec_send_frame(codec, frame) < 0) return kStatusConverter;
    }
    // Asked even when no frame was sent, as the encoder can have a packet from earlier input.
    // Having none yet is an ordinary result and is reported as the no-input status.
    const int r = avcodec_receive_packet(codec, packet);
    if (r < 0) return kStatusNoInput;
    out.assign(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
    return 0;
  }
};

AACEncoder::AACEncoder()
    : encoderQueue_(foundation::DispatchQueue::serial("AAC Encoder Queue")),
      callbackQueue_(foundation::DispatchQueue::serial("AAC Encoder Callback Queue")),
      aacBuffer_(kOutputBufferSize, 0) {}

AACEncoder::~AACEncoder() { finish(); }

void AACEncoder::setDelegate(std::weak_ptr<AACEncoderDelegate> delegate) {
  // Set on the encoding queue, where convert reads it, so the two can't overlap.
  encoderQueue_->sync([&] { delegate_ = std::move(delegate); });
}

void AACEncoder::encode(PcmSampleBuffer sample) {
  // The sample is held through a shared pointer, so copying the queued task does not copy the PCM.
  auto shared = std::make_shared<PcmSampleBuffer>(std::move(sample));
  encoderQueue_->async([this, shared] { convert(*shared); });
}

void AACEncoder::finish() {
  encoderQueue_->sync([this] {
    // Set on the queue, behind the samples already waiting there; a sample that comes later
    // returns at once from convert. The destructor calls finish again, which then finds nothing
    // left to release.
    finished_ = true;
    audioConverter_.reset();
    aacBuffer_.clear();
    aacBuffer_.shrink_to_fit();
  });
  // Results already made still reach the delegate: a queue drops what it holds when it goes,
  // and the encoder's owner may let it go right after this.
  callbackQueue_->sync([] {});
}

void AACEncoder::convert(const PcmSampleBuffer& sample) {
  if (finished_) return;
  if (!audioConverter_) {
    // Made from the first sample's format and then kept. If making it fails, the next sample tries
    // again, and this one is reported with the converter status.
    audioConverter_ = Converter::make(sample.format);
    if (!audioConverter_) std::printf("AudioConverterNewSpecific failed\n");
  }
  std::optional<foundation::Error> inputError;
  // Kept apart from status: an empty sample may still draw out a packet, and the delegate then
  // gets both the packet and this error.
  if (sample.data.empty()) inputError = statusError(kStatusNoInput);
  std::fill(aacBuffer_.begin(), aacBuffer_.end(), 0);
  std::vector<uint8_t> packet;
  int status = kStatusConverter;
  if (audioConverter_) {
    status = audioConverter_->push(sample.data);
    if (status == 0) status = audioConverter_->pull(packet);
  }
  // Checked before the copy below, which would otherwise write past the end of aacBuffer_.
  if (status == 0 && packet.size() > aacBuffer_.size()) status = kStatusBufferSmall;
  std::printf("PCM Buffer Size: %d  status:%d \n", 0, status);
  std::optional<std::vector<uint8_t>> data;
  std::optional<foundation::Error> error;
  if (status != 0) {
    error = statusError(status);
  } else {
    std::copy(packet.begin(), packet.end(), aacBuffer_.begin());
    data.emplace(aacBuffer_.begin(), aacBuffer_.begin() + long(packet.size()));
    std::printf("aac getdata size %d\n", int(packet.size()));
    error = inputError;
  }
  // The strong pointer goes into the task, so the delegate stays alive until its callback has run.
  // If it is already gone, the result is dropped.
  if (auto delegate = delegate_.lock()) {
    const auto pts = sample.pts;
    callbackQueue_->async([delegate, data = std::move(data), pts, error]() mutable {
      delegate->gotAACEncodedData(std::move(data), pts, std::move(error));
    });
  }
}

// See the table in the header; F is the whole frame, header included.
std::array<uint8_t, 7> AACEncoder::adtsDataForPacketLength(uint32_t packetLength) {
  // A packet of 300 bytes gives f = 307: the top bits are 0, the middle byte is 307 >> 3 = 38, and
  // the low three bits are 3, giving 0x60 | 0x1F = 0x7F. The length field has 13 bits, so
  // packetLength may be at most 8184.
  const uint32_t f = packetLength + 7;
  return {0xFF,
          0xF9,
          0x50,
          uint8_t(0x40 + (f >> 11)),
          uint8_t((f >> 3) & 0xFF),
          uint8_t(((f & 7) << 5) | 0x1F),
          0xFC};
}

}  // namespace cast
