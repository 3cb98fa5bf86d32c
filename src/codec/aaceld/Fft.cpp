#include "codec/aaceld/Fft.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace aaceld {

Fft::Fft(int size) : size_(size) {
  int n = size;
  for (int p : {4, 2, 3, 5}) {
    while (n % p == 0) {
      factors_.push_back(p);
      n /= p;
    }
  }
  if (n != 1) std::abort();  // a size with other prime factors is a programming error
  twiddles_.resize(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) {
    const double a = -2.0 * std::numbers::pi * i / size;
    twiddles_[static_cast<size_t>(i)] = {static_cast<float>(std::cos(a)),
                                         static_cast<float>(std::sin(a))};
  }
}

void Fft::forward(const std::complex<float>* in, std::complex<float>* out) const {
  pass(out, in, 1, 0, 1);
}

// One decimation-in-time stage: the p sub-sequences x[q + p r] are transformed into
// out[q m .. q m + m) (m = length / p), then combined with twiddles and a p-point DFT.
void Fft::pass(std::complex<float>* out, const std::complex<float>* in, int inStride,
               int factorIndex, int twiddleStride) const {
  const int p = factors_[static_cast<size_t>(factorIndex)];
  const int length = size_ / twiddleStride;
  const int m = length / p;
  if (m == 1) {
    for (int q = 0; q < p; ++q) out[q] = in[q * inStride];
  } else {
    for (int q = 0; q < p; ++q) {
      pass(out + q * m, in + q * inStride, inStride * p, factorIndex + 1, twiddleStride * p);
    }
  }
  const std::complex<float>* tw = twiddles_.data();
  const int rootStep = size_ / p;  // e^{-2 pi i / p}
  std::complex<float> t[5];
  for (int k = 0; k < m; ++k) {
    for (int q = 0; q < p; ++q) t[q] = out[q * m + k] * tw[q * k * twiddleStride];
    if (p == 2) {
      out[k] = t[0] + t[1];
      out[m + k] = t[0] - t[1];
    } else if (p == 4) {
      const std::complex<float> a = t[0] + t[2], b = t[0] - t[2];
      const std::complex<float> c = t[1] + t[3];
      const std::complex<float> d = t[1] - t[3];
      const std::complex<float> dj(d.imag(), -d.real());  // -i * d
      out[k] = a + c;
      out[m + k] = b + dj;
      out[2 * m + k] = a - c;
      out[3 * m + k] = b - dj;
    } else {
      for (int r = 0; r < p; ++r) {
        std::complex<float> acc = t[0];
        for (int q = 1; q < p; ++q) acc += t[q] * tw[((q * r) % p) * rootStep];
        out[r * m + k] = acc;
      }
    }
  }
}

}  // namespace aaceld
