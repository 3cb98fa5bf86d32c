#pragma once

#include <array>
#include <complex>
#include <span>

#include "codec/aaceld/AacEldTables.h"
#include "codec/aaceld/Fft.h"

namespace aaceld {

// Forward low-delay filterbank of one channel: every call takes the next 480 input samples and
// returns 480 spectral coefficients on the scale AAC quantises (input on the 16-bit scale).
//
// The analysis window is the 1920-tap synthesis window reversed in time. Its newest 120 taps are
// zero, so the transform runs over the newest 1800 input samples only, which lets it end at the
// frame's last sample:
//   X[k] = -2 sum_{j<1800} s[j] w[1919 - j] cos(pi/480 (j - 1199.5)(k + 1/2))
// with s[0..1799] the newest 1800 samples, oldest first.
class LowDelayAnalysis {
 public:
  LowDelayAnalysis();

  void reset();
  void process(std::span<const float, kFrameLength> input, std::span<float, kFrameLength> spectrum);

 private:
  static constexpr int kSpan = kWindowLength - kFrameLength / 4;  // 1800 samples contribute
  static constexpr int kFold = 2 * kFrameLength;                  // cos period in j, up to sign
  static constexpr int kHalf = kFrameLength / 2;

  Fft fft_;                             // kHalf points
  std::array<float, kSpan> history_{};  // newest kSpan samples, oldest first
  std::array<float, kSpan> window_{};   // w[1919 - j] for j < kSpan
  std::array<std::complex<float>, kHalf> preTwiddle_{};
  std::array<std::complex<float>, kHalf> postTwiddle_{};
  std::array<float, kFold> folded_{};
  std::array<float, kFrameLength> dctInput_{};
  std::array<std::complex<float>, kHalf> work_{};
  std::array<std::complex<float>, kHalf> bins_{};
};

}  // namespace aaceld
