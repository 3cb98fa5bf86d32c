// Datagrams of any length and content reach the audio path from the loopback port: conversion,
// encoding and packing must take them all.
#include <cstddef>
#include <cstdint>
#include <span>

#include "cast/FdkAACEncoder.h"
#include "cast/audio/AudioRtpPacket.h"
#include "cast/audio/KRAudioResampleHandle.h"

namespace {

struct SizeCheck : cast::FdkAACEncoderDelegate {
  void gotAACEncodedData(std::span<const uint8_t> frame) override {
    if (frame.size() > cast::AudioRtpPacket::kMaxPayloadBytes) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cast::KRAudioResampleHandle converter;
  converter.initWithInputSampleRate(44100, 2, 32, 2, 44100, 2, 16, 1);
  cast::FdkAACEncoder encoder;
  SizeCheck check;
  encoder.setDelegate(&check);
  // The first byte of each piece says how long the datagram is.
  while (size > 0) {
    const size_t length = std::min<size_t>(size - 1, size_t(data[0]) * 16);
    auto pcm = converter.resamplePCMData3(std::span<const uint8_t>(data + 1, length));
    if (!pcm || pcm->size() != (length / 8) * 4) __builtin_trap();
    encoder.encode(*pcm);
    data += 1 + length;
    size -= 1 + length;
  }
  return 0;
}
