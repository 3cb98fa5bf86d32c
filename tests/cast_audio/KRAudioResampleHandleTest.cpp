/*
 * Checks a PCM converter handle by feeding it raw bytes and comparing the samples that come back.
 * Small helpers turn typed samples into bytes and back, build a stereo sine, and cut a buffer into
 * pieces for one conversion call after another. The first tests cover stream descriptions, output
 * sizes, the failure path and sample values. The last two stream a sine through one handle in
 * chunks, where leftover bytes and filter state must survive from call to call.
 */
#include "cast/audio/KRAudioResampleHandle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace cast {
namespace {

template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T>& samples) {
  // Copying through memcpy avoids reading one type's storage through a pointer to another, so
  // alignment and aliasing rules hold for whichever sample type is used.
  std::vector<uint8_t> out(samples.size() * sizeof(T));
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

template <typename T>
std::vector<T> samplesOf(const std::vector<uint8_t>& bytes) {
  // Integer division drops trailing bytes that do not fill a sample, and the copy below uses the
  // rounded-down size, so it never reads or writes past either buffer.
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// Interleaved stereo float sine, as the virtual audio device sends it.
std::vector<float> stereoSine(int frames, double hz, double amplitude = 0.5) {
  std::vector<float> out;
  for (int n = 0; n < frames; ++n) {
    // The second channel is the first one negated. Mixing the two channels together would
    // therefore give silence, and swapping them would flip the sign, so either mistake changes the
    // output.
    const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * n / 44100));
    out.push_back(v);
    out.push_back(-v);
  }
  return out;
}

std::unique_ptr<KRAudioResampleHandle> castHandle() {
  auto h = std::make_unique<KRAudioResampleHandle>();
  h->initWithInputSampleRate(44100, 2, 32, 2, 44100, 2, 16, 1);
  return h;
}

// Feeds `input` in pieces of the given sizes (cycled) and joins what comes out.
template <typename Convert>
std::vector<uint8_t> convertInChunks(const std::vector<uint8_t>& input,
                                     const std::vector<size_t>& sizes, Convert convert) {
  std::vector<uint8_t> out;
  size_t at = 0;
  for (size_t i = 0; at < input.size(); ++i) {
    // The minimum keeps the last piece inside the input. `sizes` must be non-empty and must not
    // consist of zeros alone, or `at` would never reach the end.
    const size_t n = std::min(sizes[i % sizes.size()], input.size() - at);
    auto chunk = convert(std::span<const uint8_t>(input.data() + at, n));
    EXPECT_TRUE(chunk.has_value());
    // A failed chunk is recorded by the non-fatal check above and then skipped; `at` still
    // advances, so the loop ends even if conversions fail.
    if (chunk) out.insert(out.end(), chunk->begin(), chunk->end());
    at += n;
  }
  return out;
}

TEST(KRAudioResampleHandleTest, BuildsTheStreamDescriptions) {
  auto h = castHandle();
  ASSERT_NE(h->audioConverter(), nullptr);
  const AudioStreamDescription in = h->inputFormat();
  const AudioStreamDescription out = h->outputFormat();
  // Bytes per frame are channels times bits over eight: 2 x 32 / 8 = 8 for the input and 2 x 16 /
  // 8 = 4 for the output. With one frame per packet, the packet size is the same number.
  EXPECT_EQ(in, (AudioStreamDescription{44100, 0x6C70636D, 9, 8, 1, 8, 2, 32, 0}));
  EXPECT_EQ(out, (AudioStreamDescription{44100, 0x6C70636D, 12, 4, 1, 4, 2, 16, 0}));
  EXPECT_EQ(AudioStreamDescription::make(22050, 1, 16, 7).mFormatFlags, 0u);
}

TEST(KRAudioResampleHandleTest, OutputSizes) {
  struct Case {
    const char* name;
    double inRate;
    uint32_t inChannels, inBits, inFormat;
    double outRate;
    uint32_t outChannels, outBits, outFormat;
    bool rateCall;
    size_t inputBytes;
    size_t minOutput, maxOutput;
  };
  // Expected sizes follow from frame counts. 3840 bytes at 8 bytes a frame are 480 frames, giving
  // 480 x 4 = 1920 bytes; 1000 bytes are 125 frames, giving 500. For microphone type 2, 480 mono
  // frames double to at most 960, or 7680 bytes, and the filter may hold some back, so its lower
  // bound is just 1.
  const Case cases[] = {
      {"cast: 480 float stereo frames", 44100, 2, 32, 2, 44100, 2, 16, 1, false, 3840, 1920, 1920},
      {"cast: 1000-byte datagram", 44100, 2, 32, 2, 44100, 2, 16, 1, false, 1000, 500, 500},
      {"microphone type 1", 44100, 1, 16, 1, 44100, 2, 32, 2, false, 960, 3840, 3840},
      {"microphone type 2", 22050, 1, 16, 1, 44100, 2, 32, 2, true, 960, 1, 7680},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KRAudioResampleHandle h;
    h.initWithInputSampleRate(c.inRate, c.inChannels, c.inBits, c.inFormat, c.outRate,
                              c.outChannels, c.outBits, c.outFormat);
    const std::vector<uint8_t> input(c.inputBytes, 0);
    auto out = c.rateCall ? h.resamplePCMData2(input) : h.resamplePCMData3(input);
    ASSERT_TRUE(out.has_value());
    EXPECT_GE(out->size(), c.minOutput);
    EXPECT_LE(out->size(), c.maxOutput);
  }
}

TEST(KRAudioResampleHandleTest, UnknownFormatCodeLeavesNoConverterAndEveryCallFails) {
  // Capturing has to begin before the handle is set up, because the converter creation message is
  // printed during initialisation.
  testing::internal::CaptureStdout();
  KRAudioResampleHandle h;
  h.initWithInputSampleRate(44100, 2, 32, 3, 44100, 2, 16, 1);
  EXPECT_EQ(h.audioConverter(), nullptr);
  const std::vector<uint8_t> input(3840, 0);
  EXPECT_FALSE(h.resamplePCMData1(input).has_value());
  EXPECT_FALSE(h.resamplePCMData2(input).has_value());
  EXPECT_FALSE(h.resamplePCMData3(input).has_value());
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("AudioConverterNew failed with status"), std::string::npos);
  EXPECT_NE(printed.find("AudioConverterConvertComplexBuffer failed with status"),
            std::string::npos);
  EXPECT_NE(printed.find("Error converting audio data:"), std::string::npos);
}

TEST(KRAudioResampleHandleTest, CastFormatConvertsFloatToSixteenBitSampleForSample) {
  auto h = castHandle();
  const std::vector<float> in = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.25f, 2.0f, -2.0f};
  auto out = h->resamplePCMData3(bytesOf(in));
  ASSERT_TRUE(out.has_value());
  // Scaling is by 32768: 0.5 gives 16384 and 0.25 gives 8192. 1.0 would give 32768, one above the
  // 16-bit maximum, so it saturates to 32767, and 2.0 and -2.0 clip to the ends of the range
  // instead of wrapping.
  const std::vector<int16_t> expected = {0, 16384, -16384, 32767, -32768, 8192, 32767, -32768};
  EXPECT_EQ(samplesOf<int16_t>(*out), expected);
}

// Datagrams of any length, even ones that split a frame, convert exactly as the whole signal
// would: nothing repeated, nothing lost, no jump at a chunk edge.
TEST(KRAudioResampleHandleTest, SineSplitAcrossChunksConvertsWithoutDiscontinuity) {
  const auto input = bytesOf(stereoSine(44100, 997));
  auto whole = castHandle()->resamplePCMData3(input);
  ASSERT_TRUE(whole.has_value());
  auto h = castHandle();
  // After 1000, 3840 and 1004 bytes, 4 bytes of an unfinished 8-byte frame remain. The 7-byte
  // piece makes that 11, so one frame completes and 3 bytes stay; 2053 more make 2056, exactly 257
  // frames. The handle has to carry these remainders between calls.
  const auto chunked = convertInChunks(input, {1000, 3840, 1004, 7, 2053},
                                       [&](auto chunk) { return h->resamplePCMData3(chunk); });
  EXPECT_EQ(chunked, *whole);
  ASSERT_EQ(chunked.size(), input.size() / 2);
  const auto samples = samplesOf<int16_t>(chunked);
  // Largest step of a 997 Hz sine at amplitude 0.5 between neighbouring samples, with margin.
  const double maxStep = 0.5 * 32768 * 2 * std::numbers::pi * 997 / 44100 * 1.05 + 2;
  // Stepping by two compares left samples of neighbouring frames. The bound works out at about
  // 2446, so a lost or repeated chunk would usually show as a larger jump.
  for (size_t i = 2; i < samples.size(); i += 2) {
    ASSERT_LE(std::abs(samples[i] - samples[i - 2]), maxStep) << "frame " << i / 2;
  }
}

TEST(KRAudioResampleHandleTest, RateChangeKeepsFilterStateAcrossChunks) {
  // 480-sample chunks of a 440 Hz mono sine at 22050 Hz, as the room microphone delivers them.
  std::vector<int16_t> mono;
  for (int n = 0; n < 22050; ++n) {
    mono.push_back(static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 440 * n / 22050)));
  }
  const auto input = bytesOf(mono);
  KRAudioResampleHandle h;
  h.initWithInputSampleRate(22050, 1, 16, 1, 44100, 2, 32, 2);
  const auto out = samplesOf<float>(
      convertInChunks(input, {960}, [&](auto c) { return h.resamplePCMData2(c); }));
  // Twice the frames come out, less only what the filter still holds (no chunk repeated).
  const size_t frames = out.size() / 2;
  // 22050 input frames at twice the rate can give at most 44100 output frames.
  EXPECT_LE(frames, 44100u);
  EXPECT_GE(frames, 44100u - 256);
  const double maxStep = 12000.0 / 32768 * 2 * std::numbers::pi * 440 / 44100 * 1.1 + 1e-3;
  for (size_t i = 2; i + 1 < out.size(); i += 2) {
    ASSERT_FLOAT_EQ(out[i], out[i + 1]) << "both channels carry the one input channel";
    // The step check begins at frame 101, which keeps the converter's start-up out of it; the
    // channel comparison above covers the start too.
    if (i > 200) {
      ASSERT_LE(std::fabs(out[i] - out[i - 2]), maxStep) << "frame " << i / 2;
    }
  }
  // Full level: a mono sample is copied into both channels, not mixed down.
  float peak = 0;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  // The expected peak is about 0.366. Halving the level while spreading mono over two channels
  // would give about 0.183 and fail.
  EXPECT_NEAR(peak, 12000.0 / 32768, 0.01);
}

}  // namespace
}  // namespace cast
