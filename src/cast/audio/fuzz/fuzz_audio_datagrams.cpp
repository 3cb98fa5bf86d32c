// Datagrams of any content, up to the longest the audio input keeps, reach the audio path from
// the loopback port: conversion, encoding and packing must take them all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cast/FdkAACEncoder.h"
#include "cast/audio/AudioRtpPacket.h"
#include "cast/audio/KRAudioResampleHandle.h"
#include "cast/audio/KRAudioUdpServer.h"
#include "platform/fuzz/LongInputs.h"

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
  // The first two bytes of each piece (big-endian) say how long the datagram is; the input
  // keeps whole frames only.
  constexpr size_t kFrame = cast::KRAudioUdpServer::kBytesPerFrame;
  while (size >= 2) {
    const size_t length = std::min({size - 2, size_t(data[0]) << 8 | data[1],
                                    cast::KRAudioUdpServer::kMaxDatagramBytes}) /
                          kFrame * kFrame;
    auto pcm = converter.resamplePCMData3(std::span<const uint8_t>(data + 2, length));
    if (!pcm || pcm->size() != (length / 8) * 4) __builtin_trap();
    encoder.encode(*pcm);
    data += 2 + length;
    size -= 2 + length;
  }
  return 0;
}
