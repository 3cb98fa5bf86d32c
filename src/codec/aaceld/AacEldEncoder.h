#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/aaceld/AacEldTables.h"
#include "codec/aaceld/ChannelCoder.h"
#include "codec/aaceld/LowDelayAnalysis.h"

namespace aaceld {

// Settings a caller may give before initialize(). Only the values this encoder implements are
// accepted: AAC-ELD (object type 39), 480-sample frames, 44100 Hz, stereo, raw access units.
enum class Parameter {
  AudioObjectType,
  GranuleLength,
  SampleRate,
  ChannelMode,
  ChannelOrder,  // 0 MPEG order, 1 WAVE order: the same for stereo
  Bitrate,
  Transport,  // 0 = raw access units
};

enum class Status {
  Ok,
  UnsupportedParameter,
  InvalidValue,
  NotInitialized,
  InvalidInput,
  OutputTooSmall,
};

const char* statusName(Status status);

// What a caller needs to know once the encoder is initialised.
struct EncoderInfo {
  int maxOutBufBytes = 0;  // largest access unit encodeFrame() can produce
  int maxAncBytes = 0;     // no ancillary data
  int inBufFillLevel = 0;  // samples held back inside the encoder (none)
  int inputChannels = 0;
  int frameLength = 0;  // samples per channel per frame
  int nDelay = 0;       // input-to-output delay of encoder plus decoder, in samples
  int nDelayCore = 0;
  std::array<uint8_t, 64> confBuf{};  // AudioSpecificConfig
  int confSize = 0;
};

// AAC-ELD (ER AAC ELD) encoder for 480-sample stereo frames at 44.1 kHz without SBR, producing
// raw access units at a near-constant bit rate.
//
// Each frame runs the low-delay analysis on both channels, picks mid/side per band where the
// two channels are strongly alike, shapes the scale factors gently with band energy and then
// searches one global offset so the frame fits its share of the bit budget. Unused bits go to a
// small reservoir that later frames may draw on; no frame grows beyond kMaxFrameBytes.
class AacEldEncoder {
 public:
  static constexpr int kChannels = 2;
  static constexpr int kSampleRate = 44100;
  static constexpr int kAudioObjectType = 39;
  static constexpr int kMaxFrameBytes = 2036;
  // 39 (ER AAC ELD), 44.1 kHz, channel configuration 2, 480-sample frames, no LD-SBR.
  static constexpr std::array<uint8_t, 4> kAudioSpecificConfig = {0xF8, 0xE8, 0x50, 0x00};

  AacEldEncoder();

  Status setParameter(Parameter parameter, int value);
  // Applies the settings and resets the stream state.
  Status initialize();
  bool initialized() const { return initialized_; }
  Status info(EncoderInfo& info) const;

  // Encodes one frame of kFrameLength interleaved stereo samples into `out`; `written` gets the
  // access unit's size.
  Status encodeFrame(std::span<const int16_t> interleaved, std::span<uint8_t> out, size_t& written);

 private:
  int frameBitsAt(int offset);
  void decideStereo();
  void shapeScalefactors();
  int maxFrameBits() const;

  int bitrate_ = 192000;
  bool initialized_ = false;

  std::array<LowDelayAnalysis, kChannels> analysis_;
  std::array<std::array<float, kFrameLength>, kChannels> spectrum_{};
  std::array<std::array<float, kFrameLength>, kChannels> coded_{};  // L/R or M/S per band
  std::array<ChannelCoder, kChannels> coders_;
  std::array<bool, kNumBands> midSide_{};
  std::array<std::array<int, kNumBands>, kChannels> shape_{};
  int maxBands_ = 0;
  int midSideMode_ = 0;

  double averageBits_ = 0.0;  // bits per frame at the set bit rate
  double reservoir_ = 0.0;    // bits saved by earlier frames
  double reservoirLimit_ = 0.0;
  int lastOffset_ = 120;
};

}  // namespace aaceld
