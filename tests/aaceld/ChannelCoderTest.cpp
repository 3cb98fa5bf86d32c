#include "codec/aaceld/ChannelCoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace aaceld {
namespace {

struct SpectrumCase {
  const char* name;
  std::vector<std::pair<int, float>> peaks;  // coefficient, value (others small noise)
  int requested;                             // scale factor asked for every band
};

// Whatever the request, the coder must keep every value within the escape range and every
// step between successive coded scale factors within what the codebook can send.
TEST(ChannelCoderTest, KeepsValuesAndScalefactorStepsSendable) {
  const std::vector<SpectrumCase> cases = {
      {"loud low band, quiet top", {{2, 3.0e7f}, {400, 2.0f}}, 0},
      {"loud top band, quiet bottom", {{470, -2.5e7f}, {1, 1.5f}}, 10},
      {"alternating extremes", {{4, 2e7f}, {100, 1.0f}, {200, -2e7f}, {300, 1.0f}}, 20},
      {"moderate everywhere", {{50, 1000.0f}, {300, -800.0f}}, 100},
  };
  for (const auto& c : cases) {
    std::array<float, kFrameLength> x{};
    for (int k = 0; k < kFrameLength; ++k) x[k] = (k % 5 == 0) ? 0.7f : 0.0f;
    for (auto [k, v] : c.peaks) x[k] = v;
    ChannelCoder coder;
    coder.setSpectrum(x);
    std::array<int, kNumBands> sf{};
    sf.fill(c.requested);
    const int bands = coder.quantize(sf);
    ASSERT_GT(bands, 0) << c.name;
    coder.plan(bands);
    int previous = -1;
    for (int b = 0; b < bands; ++b) {
      for (int k = kBandOffsets480[b]; k < kBandOffsets480[b + 1]; ++k) {
        ASSERT_LE(std::abs(coder.quantizedValue(k)), kLargestQuantizedValue) << c.name;
      }
      if (coder.codebook(b) == 0) continue;
      const int s = coder.scalefactor(b);
      EXPECT_GE(s, 0) << c.name;
      EXPECT_LE(s, ChannelCoder::kMaxScalefactor) << c.name;
      if (previous >= 0) {
        EXPECT_LE(std::abs(s - previous), 60) << c.name << " band " << b;
      }
      previous = s;
    }
    // The peaks survive quantisation with the right sign.
    for (auto [k, v] : c.peaks) {
      if (std::fabs(v) > 1e6f) {
        EXPECT_EQ(coder.quantizedValue(k) > 0, v > 0) << c.name;
      }
    }
  }
}

TEST(ChannelCoderTest, AllZeroSpectrumCodesNoBands) {
  std::array<float, kFrameLength> x{};
  ChannelCoder coder;
  coder.setSpectrum(x);
  std::array<int, kNumBands> sf{};
  EXPECT_EQ(coder.quantize(sf), 0);
  EXPECT_EQ(coder.plan(0), 9);  // global gain and the TNS flag
}

}  // namespace
}  // namespace aaceld
