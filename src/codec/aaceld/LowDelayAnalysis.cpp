#include "codec/aaceld/LowDelayAnalysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace aaceld {

// With M = 480, cos(pi/M (j - 1199.5)(k + 1/2)) changes sign when j grows by 2M, so the
// windowed block folds to u[j] = z[j] - z[j + 2M], j < 2M, and then
//   X[k] = 2 sum_j u[j] cos(pi/M (j - 239.5)(k + 1/2)).
// Rotating u by M (y[i] = u[i + M], y[i + M] = -u[i]) turns that into a plain MDCT of y,
//   X[k] = 2 sum_i y[i] cos(pi/M (i + 1/2 + M/2)(k + 1/2)),
// which folds once more into a DCT-IV of M points (quarters a b c d of y give
// (-c_reversed - d, a - b_reversed)), computed with one M/2-point complex FFT.
LowDelayAnalysis::LowDelayAnalysis() : fft_(kHalf) {
  constexpr double kM = kFrameLength;
  for (int j = 0; j < kSpan; ++j) window_[j] = kLowDelayWindow480[kWindowLength - 1 - j];
  for (int m = 0; m < kHalf; ++m) {
    const double a = -std::numbers::pi * (4 * m + 1) / (4 * kM);
    preTwiddle_[m] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    const double b = -std::numbers::pi * m / kM;
    postTwiddle_[m] = {static_cast<float>(2.0 * std::cos(b)),
                       static_cast<float>(2.0 * std::sin(b))};
  }
}

void LowDelayAnalysis::reset() { history_.fill(0.0f); }

void LowDelayAnalysis::process(std::span<const float, kFrameLength> input,
                               std::span<float, kFrameLength> spectrum) {
  constexpr int kM = kFrameLength;
  std::copy(history_.begin() + kM, history_.end(), history_.begin());
  std::copy(input.begin(), input.end(), history_.end() - kM);

  // y (the rotated fold of the windowed block).
  for (int j = 0; j < kFold; ++j) {
    float u = history_[j] * window_[j];
    if (j + kFold < kSpan) u -= history_[j + kFold] * window_[j + kFold];
    if (j < kM) {
      folded_[j + kM] = -u;
    } else {
      folded_[j - kM] = u;
    }
  }
  const float* y = folded_.data();
  for (int i = 0; i < kHalf; ++i) dctInput_[i] = -y[3 * kHalf - 1 - i] - y[3 * kHalf + i];
  for (int i = kHalf; i < kM; ++i) dctInput_[i] = y[i - kHalf] - y[3 * kHalf - 1 - i];

  // DCT-IV: pair x[2m] with x[M - 1 - 2m], rotate, FFT, rotate back.
  for (int m = 0; m < kHalf; ++m) {
    work_[m] = std::complex<float>(dctInput_[2 * m], dctInput_[kM - 1 - 2 * m]) * preTwiddle_[m];
  }
  fft_.forward(work_.data(), bins_.data());
  for (int p = 0; p < kHalf; ++p) {
    const std::complex<float> v = bins_[p] * postTwiddle_[p];
    spectrum[2 * p] = v.real();
    spectrum[kM - 1 - 2 * p] = -v.imag();
  }
}

}  // namespace aaceld
