/*
 * Converts interleaved PCM chunks between two layouts by feeding them through one long-lived
 * libswresample context. Initialisation describes both sides, checks them, and sets up a context
 * that is kept only if each step succeeded; without it the conversion calls print a status and
 * return none. Those calls differ in how much output room they reserve, then share one routine
 * that joins the leftover bytes of the previous chunk to the new one. Filter state and leftover
 * bytes live in the handle, so chunks must arrive in stream order, after initialisation.
 */
#include "cast/audio/KRAudioResampleHandle.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace cast {
namespace {

// The format must hold exactly one integer conversion, since status is the sole argument. The
// flush makes the line show at once even when stdout is a pipe or a file.
void console(const char* format, int status) {
  std::printf(format, status);
  std::printf("\n");
  std::fflush(stdout);
}

// The libswresample sample format of an interleaved description, or none when the layout has
// no such format (an unknown format code, or a width the library does not carry).
std::optional<AVSampleFormat> sampleFormatOf(const AudioStreamDescription& d) {
  // The flags are compared whole, not bit by bit, so the empty flags of an unknown format code
  // match neither branch and end in none.
  if (d.mFormatFlags == AudioStreamDescription::kFlagsSignedIntegerPacked) {
    if (d.mBitsPerChannel == 16) return AV_SAMPLE_FMT_S16;
    if (d.mBitsPerChannel == 32) return AV_SAMPLE_FMT_S32;
  } else if (d.mFormatFlags == AudioStreamDescription::kFlagsFloatPacked) {
    if (d.mBitsPerChannel == 32) return AV_SAMPLE_FMT_FLT;
    if (d.mBitsPerChannel == 64) return AV_SAMPLE_FMT_DBL;
  }
  return std::nullopt;
}

bool usable(const AudioStreamDescription& d) {
  // The rate bounds keep the later casts to int in range, and a NaN rate fails the first
  // comparison. The frame size is a divisor in the conversion calls, so it must not be zero.
  return d.mSampleRate >= 1 && d.mSampleRate <= 1e6 && d.mChannelsPerFrame >= 1 &&
         d.mChannelsPerFrame <= 8 && d.mBytesPerFrame > 0 && sampleFormatOf(d).has_value();
}

}  // namespace

AudioStreamDescription AudioStreamDescription::make(double rate, uint32_t channels, uint32_t bits,
                                                    uint32_t formatCode) {
  AudioStreamDescription d;
  d.mSampleRate = rate;
  d.mFormatID = kFormatLinearPCM;
  d.mFormatFlags = formatCode == 1   ? kFlagsSignedIntegerPacked
                   : formatCode == 2 ? kFlagsFloatPacked
                                     : 0;
  // Two channels of 32 bits give 2 * (32 / 8) = 8 bytes. A packet is one frame here, so both sizes
  // are equal.
  d.mBytesPerPacket = channels * (bits / 8);
  d.mBytesPerFrame = d.mBytesPerPacket;
  d.mFramesPerPacket = 1;
  d.mChannelsPerFrame = channels;
  d.mBitsPerChannel = bits;
  d.mReserved = 0;
  return d;
}

void KRAudioResampleHandle::SwrFree::operator()(SwrContext* context) const { swr_free(&context); }

KRAudioResampleHandle::KRAudioResampleHandle() = default;
KRAudioResampleHandle::~KRAudioResampleHandle() = default;

void KRAudioResampleHandle::initWithInputSampleRate(double inputSampleRate, uint32_t inputChannels,
                                                    uint32_t inputBitDepth, uint32_t inputFormat,
                                                    double outputSampleRate,
                                                    uint32_t outputChannels,
                                                    uint32_t outputBitDepth,
                                                    uint32_t outputFormat) {
  inputFormat_ =
      AudioStreamDescription::make(inputSampleRate, inputChannels, inputBitDepth, inputFormat);
  outputFormat_ =
      AudioStreamDescription::make(outputSampleRate, outputChannels, outputBitDepth, outputFormat);
  // The old converter goes before the checks, so a failed call can't leave one that disagrees with
  // the new descriptions. Leftover bytes go too, as they were cut by the old frame size.
  converter_.reset();
  partialFrame_.clear();
  if (!usable(inputFormat_) || !usable(outputFormat_)) {
    console("AudioConverterNew failed with status %d", AVERROR(EINVAL));
    return;
  }
  AVChannelLayout inLayout{};
  AVChannelLayout outLayout{};
  av_channel_layout_default(&inLayout, static_cast<int>(inputChannels));
  av_channel_layout_default(&outLayout, static_cast<int>(outputChannels));
  SwrContext* raw = nullptr;
  int status = swr_alloc_set_opts2(
      &raw, &outLayout, *sampleFormatOf(outputFormat_), static_cast<int>(outputSampleRate),
      &inLayout, *sampleFormatOf(inputFormat_), static_cast<int>(inputSampleRate), 0, nullptr);
  // Ownership is taken before the status is looked at, so the failure return below frees whatever
  // was allocated.
  std::unique_ptr<SwrContext, SwrFree> context(raw);
  if (status >= 0 && inputChannels == 1 && outputChannels == 2) {
    // One channel onto two is a copy into both, not the -3 dB centre mix-down rule.
    const double matrix[2] = {1.0, 1.0};
    // The matrix has to be set before swr_init, which builds the mixing from it. With a stride of
    // 1, each output channel has a row of one weight.
    status = swr_set_matrix(context.get(), matrix, 1);
  }
  if (status >= 0) status = swr_init(context.get());
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (status < 0) {
    console("AudioConverterNew failed with status %d", status);
    return;
  }
  converter_ = std::move(context);
}

std::optional<std::vector<uint8_t>> KRAudioResampleHandle::resamplePCMData1(
    std::span<const uint8_t> pcm) {
  return resamplePCMData3(pcm);
}

std::optional<std::vector<uint8_t>> KRAudioResampleHandle::resamplePCMData3(
    std::span<const uint8_t> pcm) {
  if (!converter_) {
    console("AudioConverterConvertComplexBuffer failed with status %d", AVERROR(EINVAL));
    return std::nullopt;
  }
  // The leftover bytes count here because convert puts them in front of pcm. With 8-byte input
  // frames, 2 bytes left over and 14 new ones make 2 frames.
  const size_t frames = (partialFrame_.size() + pcm.size()) / inputFormat_.mBytesPerFrame;
  return convert(pcm, frames * outputFormat_.mBytesPerFrame,
                 "AudioConverterConvertComplexBuffer failed with status %d");
}

std::optional<std::vector<uint8_t>> KRAudioResampleHandle::resamplePCMData2(
    std::span<const uint8_t> pcm) {
  if (!converter_) {
    console("Error converting audio data: %d", AVERROR(EINVAL));
    return std::nullopt;
  }
  const double ratio = outputFormat_.mSampleRate / inputFormat_.mSampleRate;
  const auto inFrames =
      static_cast<double>((partialFrame_.size() + pcm.size()) / inputFormat_.mBytesPerFrame);
  // Rounding down keeps the output within the rate's share: 48000 to 24000 Hz with 961 frames
  // gives 480.5, so room for 480. Input that finds no room stays buffered in the context for the
  // next call.
  const auto outFrames = static_cast<size_t>(std::floor(ratio * inFrames));
  return convert(pcm, outFrames * outputFormat_.mBytesPerFrame, "Error converting audio data: %d");
}

std::optional<std::vector<uint8_t>> KRAudioResampleHandle::convert(std::span<const uint8_t> pcm,
                                                                   size_t capacityBytes,
                                                                   const char* failureFormat) {
  // A frame split across chunks is completed from the next chunk rather than dropped.
  std::vector<uint8_t> joined;
  std::span<const uint8_t> input = pcm;
  if (!partialFrame_.empty()) {
    joined = std::move(partialFrame_);
    joined.insert(joined.end(), pcm.begin(), pcm.end());
    input = joined;
  }
  const size_t inBytesPerFrame = inputFormat_.mBytesPerFrame;
  const size_t inFrames = input.size() / inBytesPerFrame;
  // The tail is copied out now, as input may point into joined, which ends with this call. Of 10
  // bytes in 8-byte frames, 2 end up here.
  std::vector<uint8_t> rest(input.begin() + static_cast<std::ptrdiff_t>(inFrames * inBytesPerFrame),
                            input.end());

  std::vector<uint8_t> output(capacityBytes);
  uint8_t* out[1] = {output.data()};
  const uint8_t* in[1] = {input.data()};
  const int produced = swr_convert(converter_.get(), out,
                                   static_cast<int>(capacityBytes / outputFormat_.mBytesPerFrame),
                                   in, static_cast<int>(inFrames));
  if (produced < 0) {
    console(failureFormat, produced);
    return std::nullopt;
  }
  partialFrame_ = std::move(rest);
  // The library may produce fewer frames than there was room for, so the unused zero bytes at the
  // end are cut off.
  output.resize(static_cast<size_t>(produced) * outputFormat_.mBytesPerFrame);
  return output;
}

}  // namespace cast
