/*
 * Cuts a PCM byte stream into fixed stereo frames and hands each encoded AAC-ELD unit to the
 * delegate. The constructor sets the encoder up, encode() appends to pcmData_ and drains whole
 * frames from its front, and finish() drops the encoder. Nothing here locks, so calls on one
 * object must not overlap.
 */
#include "cast/FdkAACEncoder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace cast {
namespace {

// 480 samples * 2 channels * 2 bytes = 1920 bytes, about 10.9 ms at 44.1 kHz.
constexpr size_t kFrameBytes = 480 * 2 * sizeof(int16_t);  // one frame of 16-bit stereo
constexpr size_t kOutputBytes = 4096;

void console(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

FdkAACEncoder::FdkAACEncoder() { initEncoder(); }

FdkAACEncoder::~FdkAACEncoder() { finish(); }

// Calling this again replaces the encoder but keeps the PCM already buffered.
bool FdkAACEncoder::initEncoder() {
  using aaceld::Parameter;
  using aaceld::Status;
  handle_ = std::make_unique<aaceld::AacEldEncoder>();  // opening an in-process encoder cannot fail
  struct Setting {
    Parameter parameter;
    int value;
    const char* failure;
  };
  const Setting settings[] = {
      {Parameter::AudioObjectType, profile_, "aacEncoder_SetParam AACENC_AOT failed \n"},
      {Parameter::GranuleLength, framelen_, "aacEncoder_SetParam AACENC_GRANULE_LENGTH failed \n"},
      {Parameter::SampleRate, samplerate_, "aacEncoder_SetParam AACENC_SAMPLERATE failed \n"},
      {Parameter::ChannelMode, channel_, "aacEncoder_SetParam AACENC_CHANNELMODE failed \n"},
      {Parameter::ChannelOrder, 1, "aacEncoder_SetParam AACENC_CHANNELORDER failed \n"},
      {Parameter::Bitrate, bitrate_, "aacEncoder_SetParam AACENC_BITRATE failed \n"},
      {Parameter::Transport, 0, "aacEncoder_SetParam AACENC_TRANSMUX failed \n"},
  };
  // Settings are applied in table order, and the first one refused ends the set-up before
  // initialize().
  for (const Setting& s : settings) {
    if (handle_->setParameter(s.parameter, s.value) != Status::Ok) {
      console(s.failure);
      return false;
    }
  }
  if (handle_->initialize() != Status::Ok) {
    console("aacEncEncode aacEncEncode failed \n");
    return false;
  }
  if (handle_->info(info_) != Status::Ok) {
    console("aacEncInfo  failed \n");
    return false;
  }
  console("fdkaac encoder init successfully\n");
  return true;
}

void FdkAACEncoder::encode(std::span<const uint8_t> pcm) {
  pcmData_.insert(pcmData_.end(), pcm.begin(), pcm.end());
  std::array<int16_t, kFrameBytes / sizeof(int16_t)> input{};
  std::array<uint8_t, kOutputBytes> output{};
  // With 5000 bytes buffered, two frames (3840 bytes) are encoded and 1160 bytes wait for the next
  // call.
  while (pcmData_.size() >= kFrameBytes) {
    std::memcpy(input.data(), pcmData_.data(), kFrameBytes);
    output.fill(0);
    // The encoder's frame length must agree with the input buffer: 2 * 480 = 960 values.
    const size_t samples = static_cast<size_t>(channel_) * static_cast<size_t>(info_.frameLength);
    size_t written = 0;
    const bool ok = handle_ && samples == input.size() &&
                    handle_->encodeFrame(input, output, written) == aaceld::Status::Ok;
    if (!ok) {
      console("aacEncEncode error \n");
      break;  // the PCM stays buffered for the next call
    }
    if (written > 0) {
      if (delegate_) delegate_->gotAACEncodedData(std::span<const uint8_t>(output.data(), written));
    } else {
      console("not get frame ,return\n");
    }
    // A frame that produced no output is consumed as well. The delegate runs before this erase, so
    // it must not call encode() on the same object.
    pcmData_.erase(pcmData_.begin(), pcmData_.begin() + kFrameBytes);
  }
}

void FdkAACEncoder::finish() { handle_.reset(); }

}  // namespace cast
