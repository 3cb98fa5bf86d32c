// Encodes test signals and decodes every access unit with libavcodec's AAC decoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "aaceld/AacEldDecoder.h"
#include "aaceld/TestSignals.h"
#include "codec/aaceld/AacEldEncoder.h"

namespace aaceld {
namespace {

// What one pass through encoder and decoder produced. There is one frameBytes entry per encoded
// frame, and decoded holds exactly one frame of samples for each, whatever the decoder did.
struct RoundTrip {
  std::vector<size_t> frameBytes;
  std::vector<float> decoded;
  // Counts refused frames, frames of the wrong length and errors that were only logged, so one bad
  // frame can count more than once. When only the log complained, firstError stays empty.
  int rejected = 0;
  std::string firstError;
  double bitrate = 0.0;
};

// Feeds the signal frame by frame through a new encoder and a new decoder. Samples after the last
// whole frame are dropped: 88200 sample frames give 183 coded frames of 480 and leave 360 unused.
RoundTrip encodeAndDecode(const std::vector<int16_t>& pcm, int bitrate = 192000) {
  RoundTrip r;
  AacEldEncoder encoder;
  EXPECT_EQ(encoder.setParameter(Parameter::Bitrate, bitrate), Status::Ok);
  EXPECT_EQ(encoder.initialize(), Status::Ok);
  AacEldDecoder decoder(AacEldEncoder::kAudioSpecificConfig);
  EXPECT_TRUE(decoder.ok()) << decoder.error();
  // The log counter covers the whole process, so only the difference over this run belongs to this
  // signal.
  const int errorsBefore = AacEldDecoder::loggedErrors();
  std::vector<uint8_t> out(4096);
  const size_t frameSamples = kFrameLength * 2;
  for (size_t at = 0; at + frameSamples <= pcm.size(); at += frameSamples) {
    size_t written = 0;
    const Status s =
        encoder.encodeFrame(std::span<const int16_t>(pcm.data() + at, frameSamples), out, written);
    EXPECT_EQ(s, Status::Ok);
    r.frameBytes.push_back(written);
    const size_t before = r.decoded.size();
    if (!decoder.decode(std::span<const uint8_t>(out.data(), written), r.decoded)) {
      if (r.rejected++ == 0) r.firstError = decoder.error();
      // Cuts or pads the output to one whole frame. Without this, every later frame would shift in
      // time and match could no longer find a single delay for the signal.
      r.decoded.resize(before + frameSamples, 0.0f);
    } else if (r.decoded.size() != before + frameSamples) {
      if (r.rejected++ == 0) r.firstError = "wrong frame length";
      r.decoded.resize(before + frameSamples, 0.0f);
    }
  }
  r.rejected += AacEldDecoder::loggedErrors() - errorsBefore;
  size_t total = 0;
  for (size_t b : r.frameBytes) total += b;
  // Bytes to bits, divided by the duration of the coded frames. Frames averaging 240 bytes give 8
  // * 240 * 44100 / 480 = 176400 bit/s. The signal must hold at least one whole frame, or the
  // divisor is zero.
  r.bitrate = 8.0 * total * testsignals::kRate / (kFrameLength * r.frameBytes.size());
  return r;
}

TEST(AacEldRoundTripTest, SilenceDecodesToSilenceInTinyFrames) {
  const std::vector<int16_t> silence(kFrameLength * 2 * 50, 0);
  const RoundTrip r = encodeAndDecode(silence);
  EXPECT_EQ(r.rejected, 0) << r.firstError;
  for (size_t bytes : r.frameBytes) EXPECT_LE(bytes, 8u);
  // Compared exactly, since even the smallest nonzero coefficient would show here.
  for (float v : r.decoded) ASSERT_EQ(v, 0.0f);
}

struct SignalCase {
  const char* name;
  std::vector<int16_t> pcm;
};

TEST(AacEldRoundTripTest, SignalsDecodeCleanlyAtTheBitRate) {
  constexpr int kFrames = testsignals::kRate * 2;
  const std::vector<SignalCase> cases = {
      {"1 kHz sine", testsignals::sine(1000.0, 0.5, kFrames)},
      {"two tones", testsignals::twoTone(kFrames)},
      {"band-limited noise", testsignals::bandLimitedNoise(kFrames, 11)},
      {"music-like", testsignals::musicLike(kFrames)},
  };
  for (const auto& c : cases) {
    const RoundTrip r = encodeAndDecode(c.pcm);
    EXPECT_EQ(r.rejected, 0) << c.name << ": " << r.firstError;
    // Leaves out the first 4 * 480 = 1920 sample frames, so the codec's start-up does not count
    // against the SNR.
    const auto m = testsignals::match(c.pcm, r.decoded, 1000, 4 * kFrameLength);
    const size_t largest = *std::max_element(r.frameBytes.begin(), r.frameBytes.end());
    std::printf("%-20s SNR %6.2f dB  delay %d  polarity %+d  %.1f kbit/s  largest frame %zu B\n",
                c.name, m.snrDb, m.delay, m.polarity, r.bitrate / 1000.0, largest);
    EXPECT_GE(m.snrDb, 20.0) << c.name;
    // Ten percent either way: 172800 to 211200 bit/s.
    EXPECT_NEAR(r.bitrate, 192000.0, 19200.0) << c.name;
    EXPECT_LE(largest, size_t(AacEldEncoder::kMaxFrameBytes)) << c.name;
  }
}

// Signals that push the quantiser to its edges: escape codes, the largest scale factors, sudden
// level changes and a lower bit rate. Every frame must still decode and respect the limits.
TEST(AacEldRoundTripTest, HardSignalsStayDecodableAndWithinLimits) {
  constexpr int kFrames = testsignals::kRate / 2;
  std::vector<int16_t> square(kFrames * 2), clicks(kFrames * 2, 0), steps(kFrames * 2),
      loudNoise = testsignals::bandLimitedNoise(kFrames, 5);
  for (int n = 0; n < kFrames; ++n) {
    // Half periods of 50 and 37 samples make about 441 Hz on the left and 596 Hz on the right,
    // starting with opposite signs, so the channels differ and their edges rarely coincide.
    square[2 * n] = (n / 50) % 2 ? 32767 : -32768;
    square[2 * n + 1] = (n / 37) % 2 ? -32768 : 32767;
    // Single full-scale samples 100 ms apart, five in the half second, with digital silence
    // between them.
    if (n % 4410 == 0) clicks[2 * n] = clicks[2 * n + 1] = 32767;
    const int level = (n / 2205) % 4;  // silence, quiet, loud, full scale in turn
    const double amp = level == 0 ? 0.0 : (level == 1 ? 30.0 : (level == 2 ? 8000.0 : 32000.0));
    steps[2 * n] = static_cast<int16_t>(amp * std::sin(n * 0.07));
    steps[2 * n + 1] = static_cast<int16_t>(amp * std::sin(n * 0.31));
  }
  const std::vector<int16_t> music = testsignals::musicLike(kFrames);
  // The product is computed as int, so it cannot wrap before the clamp. Input beyond about 6553 is
  // flattened at full scale, which adds distortion above the noise's original band.
  for (auto& v : loudNoise) v = static_cast<int16_t>(std::clamp(v * 5, -32768, 32767));
  struct Case {
    const char* name;
    const std::vector<int16_t>* pcm;
    int bitrate;
  };
  const Case cases[] = {
      {"full-scale squares", &square, 192000},
      {"clicks", &clicks, 192000},
      {"level steps", &steps, 192000},
      {"loud noise", &loudNoise, 192000},
      {"loud noise 48k", &loudNoise, 48000},
      {"squares 320k", &square, 320000},
      {"music 32k", &music, 32000},
      {"music 320k", &music, 320000},
  };
  for (const Case& c : cases) {
    // The SNR is printed but not checked in this test, as low rates and clipped input may cost a
    // lot of quality. Decoding and the size limits must hold regardless.
    const RoundTrip r = encodeAndDecode(*c.pcm, c.bitrate);
    EXPECT_EQ(r.rejected, 0) << c.name << ": " << r.firstError;
    const auto m = testsignals::match(*c.pcm, r.decoded, 1000, 4 * kFrameLength);
    const size_t largest = *std::max_element(r.frameBytes.begin(), r.frameBytes.end());
    std::printf("%-20s SNR %6.2f dB  delay %d  %.1f kbit/s (set %d)  largest frame %zu B\n", c.name,
                m.snrDb, m.delay, r.bitrate / 1000.0, c.bitrate / 1000, largest);
    // Only an upper bound, because signals with silent stretches may need far fewer bits than the
    // setting allows.
    EXPECT_LE(r.bitrate, c.bitrate * 1.1) << c.name;
    EXPECT_LE(largest, size_t(AacEldEncoder::kMaxFrameBytes)) << c.name;
  }
}

}  // namespace
}  // namespace aaceld
