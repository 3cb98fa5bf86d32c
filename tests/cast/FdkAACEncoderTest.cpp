/*
 * Feeds generated PCM to the AAC encoder and checks its settings, how it cuts input into frames,
 * and what it does when closed or without a delegate. One encoder frame is 480 sample frames of
 * two 16-bit channels, or 1920 bytes; the byte counts below build on that. The encoder prints to
 * stdout, so each test captures that output, either to compare it or to keep it out of the test
 * log.
 */
#include "cast/FdkAACEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace cast {
namespace {

struct Collector : FdkAACEncoderDelegate {
  std::vector<std::vector<uint8_t>> frames;
  // The span only borrows the encoder's bytes, so they are copied to outlast the call.
  void gotAACEncodedData(std::span<const uint8_t> frame) override {
    frames.emplace_back(frame.begin(), frame.end());
  }
};

// `frames` sample frames of a 1 kHz stereo sine as 16-bit native-endian bytes.
std::vector<uint8_t> sineBytes(int frames, int offset = 0) {
  std::vector<int16_t> samples;
  for (int n = offset; n < offset + frames; ++n) {
    const auto v =
        static_cast<int16_t>(10000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / 44100.0));
    // Pushed twice, for left and right, making four bytes per sample frame.
    samples.push_back(v);
    samples.push_back(v);
  }
  const auto* p = reinterpret_cast<const uint8_t*>(samples.data());
  return std::vector<uint8_t>(p, p + samples.size() * sizeof(int16_t));
}

TEST(FdkAACEncoderTest, SetsUpForEldStereoAt192k) {
  testing::internal::CaptureStdout();
  FdkAACEncoder encoder;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "fdkaac encoder init successfully\n");
  ASSERT_NE(encoder.handle(), nullptr);
  EXPECT_EQ(encoder.profile(), 39);
  EXPECT_EQ(encoder.samplerate(), 44100);
  EXPECT_EQ(encoder.channel(), 2);
  EXPECT_EQ(encoder.bitrate(), 192000);
  EXPECT_EQ(encoder.framelen(), 480);
  EXPECT_EQ(encoder.info().frameLength, 480);
  EXPECT_EQ(encoder.info().inputChannels, 2);
  // An ASSERT, because the comparison below reads four bytes.
  ASSERT_EQ(encoder.info().confSize, 4);
  EXPECT_EQ(
      std::vector<uint8_t>(encoder.info().confBuf.begin(), encoder.info().confBuf.begin() + 4),
      (std::vector<uint8_t>{0xF8, 0xE8, 0x50, 0x00}));
}

TEST(FdkAACEncoderTest, EncodesOnceAWholeFrameIsBuffered) {
  struct Case {
    const char* name;
    std::vector<size_t> chunks;  // bytes handed over per call
    std::vector<size_t> framesAfter;
    size_t bufferedAtEnd;
  };
  // In the 1000-byte case, the second call brings 2000 bytes: one frame goes out and 80 stay. The
  // third makes 1080, too few, and the fourth 2080, leaving 160. The odd sizes show that a call
  // may end in the middle of a sample.
  const Case cases[] = {
      {"one frame exactly", {1920}, {1}, 0},
      {"1000-byte pieces", {1000, 1000, 1000, 1000}, {0, 1, 1, 2}, 160},
      {"three frames at once", {5760}, {3}, 0},
      {"odd sizes", {7, 1913, 1}, {0, 1, 1}, 1},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    FdkAACEncoder encoder;
    Collector out;
    encoder.setDelegate(&out);
    size_t total = 0;
    for (size_t i = 0; i < c.chunks.size(); ++i) total += c.chunks[i];
    // Dividing by 4 rounds down, so one more sample frame covers the rest: 1921 bytes give 481
    // frames, or 1924 bytes.
    const std::vector<uint8_t> pcm = sineBytes(static_cast<int>(total / 4 + 1));
    size_t at = 0;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      encoder.encode(std::span<const uint8_t>(pcm.data() + at, c.chunks[i]));
      at += c.chunks[i];
      EXPECT_EQ(out.frames.size(), c.framesAfter[i]) << c.name << " after call " << i;
    }
    EXPECT_EQ(encoder.pcmData().size(), c.bufferedAtEnd) << c.name;
    for (const auto& frame : out.frames) {
      EXPECT_GT(frame.size(), 0u) << c.name;
      EXPECT_LE(frame.size(), 2036u) << c.name;
    }
    testing::internal::GetCapturedStdout();
  }
}

TEST(FdkAACEncoderTest, KeepsThePcmWhenTheEncoderIsClosed) {
  testing::internal::CaptureStdout();
  FdkAACEncoder encoder;
  Collector out;
  encoder.setDelegate(&out);
  encoder.finish();
  testing::internal::GetCapturedStdout();

  // A fresh capture, so the comparison sees only what encode prints and not the start-up line.
  testing::internal::CaptureStdout();
  encoder.encode(sineBytes(480));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "aacEncEncode error \n");
  EXPECT_TRUE(out.frames.empty());
  // The whole frame stays buffered, since a failed encode doesn't consume its input.
  EXPECT_EQ(encoder.pcmData().size(), 1920u);
  encoder.finish();  // closing twice is harmless
}

TEST(FdkAACEncoderTest, KeepsEncodingWithoutADelegate) {
  testing::internal::CaptureStdout();
  FdkAACEncoder encoder;
  encoder.encode(sineBytes(960));
  // 960 sample frames are two encoder frames; both are used up although nobody receives them.
  EXPECT_TRUE(encoder.pcmData().empty());
  Collector out;
  encoder.setDelegate(&out);
  // Offset 960 carries the sine on where the first call ended. Exactly one frame is expected, so
  // the two earlier ones aren't delivered late.
  encoder.encode(sineBytes(480, 960));
  EXPECT_EQ(out.frames.size(), 1u);
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace cast
