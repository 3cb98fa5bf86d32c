/*
 * Checks the encoder's call contract: which settings it takes, what it reports about itself and
 * how it refuses bad calls. Each test builds its own encoder, because state carries over between
 * calls. Both info and encodeFrame answer NotInitialized until initialize has succeeded, and a
 * later setParameter puts encodeFrame back in that state.
 */
#include "codec/aaceld/AacEldEncoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace aaceld {
namespace {

TEST(AacEldEncoderTest, AcceptsOnlyTheSettingsItImplements) {
  struct Case {
    Parameter parameter;
    int value;
    Status expected;
  };
  const Case cases[] = {
      {Parameter::AudioObjectType, 39, Status::Ok},
      {Parameter::AudioObjectType, 2, Status::InvalidValue},
      {Parameter::GranuleLength, 480, Status::Ok},
      {Parameter::GranuleLength, 512, Status::InvalidValue},
      {Parameter::SampleRate, 44100, Status::Ok},
      {Parameter::SampleRate, 48000, Status::InvalidValue},
      {Parameter::ChannelMode, 2, Status::Ok},
      {Parameter::ChannelMode, 1, Status::InvalidValue},
      {Parameter::ChannelOrder, 0, Status::Ok},
      {Parameter::ChannelOrder, 1, Status::Ok},
      {Parameter::ChannelOrder, 2, Status::InvalidValue},
      {Parameter::Bitrate, 192000, Status::Ok},
      {Parameter::Bitrate, 1000, Status::InvalidValue},
      {Parameter::Bitrate, 10000000, Status::InvalidValue},
      {Parameter::Transport, 0, Status::Ok},
      {Parameter::Transport, 2, Status::InvalidValue},
      {static_cast<Parameter>(99), 0, Status::UnsupportedParameter},
  };
  for (const Case& c : cases) {
    // A fresh encoder for each case keeps an accepted value from influencing the next one.
    AacEldEncoder encoder;
    EXPECT_EQ(encoder.setParameter(c.parameter, c.value), c.expected)
        << int(c.parameter) << " = " << c.value;
  }
}

TEST(AacEldEncoderTest, ReportsItsConfigurationOnceInitialised) {
  AacEldEncoder encoder;
  EncoderInfo info;
  EXPECT_EQ(encoder.info(info), Status::NotInitialized);
  ASSERT_EQ(encoder.initialize(), Status::Ok);
  ASSERT_EQ(encoder.info(info), Status::Ok);
  EXPECT_EQ(info.frameLength, 480);
  EXPECT_EQ(info.inputChannels, 2);
  ASSERT_EQ(info.confSize, 4);
  // Object type 39 does not fit in five bits, so it is sent as the escape value 31 followed by 39
  // - 32 = 7 in six bits. BitWriterTest packs the same fields into the same four bytes.
  EXPECT_EQ(std::vector<uint8_t>(info.confBuf.begin(), info.confBuf.begin() + 4),
            (std::vector<uint8_t>{0xF8, 0xE8, 0x50, 0x00}));
  EXPECT_GT(info.maxOutBufBytes, 261);
  EXPECT_LE(info.maxOutBufBytes, AacEldEncoder::kMaxFrameBytes);
}

TEST(AacEldEncoderTest, RejectsBadCallsWithoutWriting) {
  AacEldEncoder encoder;
  std::vector<int16_t> pcm(960, 1000);
  std::vector<uint8_t> out(4096, 0xAA);
  // Starts at a nonzero value, so the zero below proves that the failed call cleared it.
  size_t written = 7;
  EXPECT_EQ(encoder.encodeFrame(pcm, out, written), Status::NotInitialized);
  EXPECT_EQ(written, 0u);
  ASSERT_EQ(encoder.initialize(), Status::Ok);
  // One sample short of the 480 * 2 = 960 that a stereo frame needs.
  std::vector<int16_t> shortFrame(959, 0);
  EXPECT_EQ(encoder.encodeFrame(shortFrame, out, written), Status::InvalidInput);
  std::vector<uint8_t> tiny(16, 0xAA);
  EXPECT_EQ(encoder.encodeFrame(pcm, tiny, written), Status::OutputTooSmall);
  for (uint8_t b : tiny) EXPECT_EQ(b, 0xAA);
  // The refused calls must leave the encoder usable, so the same input now succeeds.
  EXPECT_EQ(encoder.encodeFrame(pcm, out, written), Status::Ok);
  EXPECT_GT(written, 0u);
  // A new setting takes effect only after initialising again.
  EXPECT_EQ(encoder.setParameter(Parameter::Bitrate, 128000), Status::Ok);
  EXPECT_EQ(encoder.encodeFrame(pcm, out, written), Status::NotInitialized);
}

}  // namespace
}  // namespace aaceld
