/*
 * Compares the fast FFT and the low-delay analysis with slow sums written straight from their
 * formulas in double precision. The analysis keeps past samples between process calls, so frames
 * must be fed in order, and reset must clear that history.
 */
#include "codec/aaceld/LowDelayAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "codec/aaceld/Fft.h"

namespace aaceld {
namespace {

// The sizes have only the factors 2, 3 and 5, for example 960 = 2^6 * 3 * 5.
TEST(FftTest, MatchesTheDirectTransformForMixedRadixSizes) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int n : {2, 3, 5, 12, 60, 240, 960}) {
    Fft fft(n);
    std::vector<std::complex<float>> in(n), out(n);
    for (auto& v : in) v = {u(rng), u(rng)};
    fft.forward(in.data(), out.data());
    double worst = 0;
    for (int k = 0; k < n; ++k) {
      std::complex<double> acc;
      for (int j = 0; j < n; ++j) {
        const double a = -2.0 * std::numbers::pi * double(j) * k / n;
        acc += std::complex<double>(in[j]) * std::complex<double>(std::cos(a), std::sin(a));
      }
      worst = std::max(worst, std::abs(acc - std::complex<double>(out[k])));
    }
    // The allowed error grows with the root of the size, from about 0.0014 for 2 points to 0.031
    // for 960.
    EXPECT_LT(worst, 1e-3 * std::sqrt(double(n))) << "size " << n;
  }
}

// The transform written out term by term, over the newest 1800 of the input samples.
std::vector<double> directAnalysis(const std::vector<float>& signal, int frame) {
  std::vector<double> x(kFrameLength);
  const int end = (frame + 1) * kFrameLength;  // one past the frame's last sample
  for (int k = 0; k < kFrameLength; ++k) {
    double acc = 0;
    for (int j = 0; j < 1800; ++j) {
      const int n = end - 1800 + j;
      // Samples before the signal's start count as zero. For frame 0, n runs from -1320 to 479, so
      // just the last 480 terms contribute.
      const double s = n >= 0 ? signal[n] : 0.0;
      // The window is read backwards: the oldest sample takes entry 1919 and the newest, j = 1799,
      // takes entry 120.
      acc += s * kLowDelayWindow480[1919 - j] *
             std::cos(std::numbers::pi / 480.0 * (j - 1199.5) * (k + 0.5));
    }
    x[k] = -2.0 * acc;
  }
  return x;
}

TEST(LowDelayAnalysisTest, MatchesTheDirectFormulaAcrossFrames) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-20000.0f, 20000.0f);
  constexpr int kFrames = 5;
  std::vector<float> signal(kFrames * kFrameLength);
  for (auto& s : signal) s = u(rng);
  LowDelayAnalysis analysis;
  std::array<float, kFrameLength> spectrum{};
  for (int f = 0; f < kFrames; ++f) {
    analysis.process(
        std::span<const float, kFrameLength>(signal.data() + f * kFrameLength, kFrameLength),
        spectrum);
    // Frames 0 and 1 have seen 480 and 960 samples, fewer than the 1800 the sum spans; frame 4 has
    // seen 2400.
    if (f < 2 || f == kFrames - 1) {  // history still partly empty, then full
      const std::vector<double> expected = directAnalysis(signal, f);
      double peak = 0, worst = 0;
      for (int k = 0; k < kFrameLength; ++k) {
        peak = std::max(peak, std::fabs(expected[k]));
        worst = std::max(worst, std::fabs(expected[k] - spectrum[k]));
      }
      // Measured against the largest coefficient, as rounding error follows the overall level and
      // not each single value.
      EXPECT_LT(worst, 2e-5 * peak) << "frame " << f;
    }
  }
}

TEST(LowDelayAnalysisTest, ResetForgetsEarlierInput) {
  LowDelayAnalysis analysis;
  std::array<float, kFrameLength> loud{}, spectrum{};
  loud.fill(10000.0f);
  analysis.process(loud, spectrum);
  // Without this, the loud frame would still lie within the 1800 samples and show up in the silent
  // frame's spectrum.
  analysis.reset();
  std::array<float, kFrameLength> silence{};
  analysis.process(silence, spectrum);
  for (float v : spectrum) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace aaceld
