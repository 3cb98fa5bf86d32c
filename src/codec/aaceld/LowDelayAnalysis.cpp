#include "codec/aaceld/LowDelayAnalysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace aaceld {

// cos(pi/M (j + n0)(k + 1/2)) with M = 480, n0 = -1199.5 changes sign when j grows by 2M, so the
// windowed 1920-sample block folds into u[j] = z[j] - z[j + 960]. Then
//   X[k] = -2 Re( e^{-i pi n0 (k + 1/2) / M} sum_j u[j] e^{-i pi j / (2M)} e^{-2 pi i j k / 2M} ),
// one 960-point complex FFT of the pre-rotated fold.
LowDelayAnalysis::LowDelayAnalysis() : fft_(kFold) {
  constexpr double kM = kFrameLength;
  constexpr double kN0 = -1199.5;
  for (int j = 0; j < kSpan; ++j) window_[j] = kLowDelayWindow480[kWindowLength - 1 - j];
  for (int j = 0; j < kFold; ++j) {
    const double a = -std::numbers::pi * j / (2 * kM);
    preTwiddle_[j] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }
  for (int k = 0; k < kFrameLength; ++k) {
    const double a = -std::numbers::pi * kN0 * (k + 0.5) / kM;
    postTwiddle_[k] = {static_cast<float>(-2.0 * std::cos(a)),
                       static_cast<float>(-2.0 * std::sin(a))};
  }
}

void LowDelayAnalysis::reset() { history_.fill(0.0f); }

void LowDelayAnalysis::process(std::span<const float, kFrameLength> input,
                               std::span<float, kFrameLength> spectrum) {
  std::copy(history_.begin() + kFrameLength, history_.end(), history_.begin());
  std::copy(input.begin(), input.end(), history_.end() - kFrameLength);

  for (int j = 0; j < kFold; ++j) {
    float u = history_[j] * window_[j];
    if (j + kFold < kSpan) u -= history_[j + kFold] * window_[j + kFold];
    work_[j] = preTwiddle_[j] * u;
  }
  fft_.forward(work_.data(), bins_.data());
  for (int k = 0; k < kFrameLength; ++k) {
    spectrum[k] =
        postTwiddle_[k].real() * bins_[k].real() - postTwiddle_[k].imag() * bins_[k].imag();
  }
}

}  // namespace aaceld
