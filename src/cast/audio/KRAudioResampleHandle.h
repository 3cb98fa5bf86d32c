#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct SwrContext;

namespace cast {

// A linear PCM layout, member for member as the platform's stream description has it.
// Samples are always interleaved.
struct AudioStreamDescription {
  static constexpr uint32_t kFormatLinearPCM = 0x6C70636D;  // 'lpcm'
  static constexpr uint32_t kFlagsSignedIntegerPacked = 12;
  static constexpr uint32_t kFlagsFloatPacked = 9;

  double mSampleRate = 0;
  uint32_t mFormatID = 0;
  uint32_t mFormatFlags = 0;
  uint32_t mBytesPerPacket = 0;
  uint32_t mFramesPerPacket = 0;
  uint32_t mBytesPerFrame = 0;
  uint32_t mChannelsPerFrame = 0;
  uint32_t mBitsPerChannel = 0;
  uint32_t mReserved = 0;

  // formatCode 1: signed integer; 2: float; anything else leaves the flags empty.
  static AudioStreamDescription make(double rate, uint32_t channels, uint32_t bits,
                                     uint32_t formatCode);
  bool operator==(const AudioStreamDescription&) const = default;
};

// Converts interleaved PCM from one layout to another (rate, channel count, sample width,
// integer or float), over libswresample.
//
// The converter is a streaming one: each chunk is handed over exactly once and the filter state
// (and any partial frame at a chunk's end) carries over to the next chunk, so a signal split
// into chunks converts as it would in one piece, without repeated samples or clicks at the
// edges. A handle is used from one thread at a time.
class KRAudioResampleHandle {
 public:
  KRAudioResampleHandle();
  ~KRAudioResampleHandle();
  KRAudioResampleHandle(const KRAudioResampleHandle&) = delete;
  KRAudioResampleHandle& operator=(const KRAudioResampleHandle&) = delete;

  // Builds both descriptions and the converter. On failure prints
  // "AudioConverterNew failed with status %d" and leaves the converter unset.
  void initWithInputSampleRate(double inputSampleRate, uint32_t inputChannels,
                               uint32_t inputBitDepth, uint32_t inputFormat,
                               double outputSampleRate, uint32_t outputChannels,
                               uint32_t outputBitDepth, uint32_t outputFormat);

  // Same-rate conversion: the output holds the input's whole frames in the output layout
  // (32-bit float stereo to 16-bit stereo halves the length). None on failure.
  std::optional<std::vector<uint8_t>> resamplePCMData1(std::span<const uint8_t> pcm);
  std::optional<std::vector<uint8_t>> resamplePCMData3(std::span<const uint8_t> pcm);
  // Conversion with a rate change: at most q × ⌊ratio × L⌋ bytes, q being the output bytes per
  // frame over the input bytes per frame; what the filter still holds comes out with the next
  // chunk. None on failure.
  std::optional<std::vector<uint8_t>> resamplePCMData2(std::span<const uint8_t> pcm);

  SwrContext* audioConverter() const { return converter_.get(); }
  const AudioStreamDescription& inputFormat() const { return inputFormat_; }
  const AudioStreamDescription& outputFormat() const { return outputFormat_; }

 private:
  struct SwrFree {
    void operator()(SwrContext* context) const;
  };
  std::optional<std::vector<uint8_t>> convert(std::span<const uint8_t> pcm, size_t capacityBytes,
                                              const char* failureFormat);

  std::unique_ptr<SwrContext, SwrFree> converter_;
  AudioStreamDescription inputFormat_;
  AudioStreamDescription outputFormat_;
  std::vector<uint8_t> partialFrame_;  // bytes of an input frame split across chunks
};

}  // namespace cast
