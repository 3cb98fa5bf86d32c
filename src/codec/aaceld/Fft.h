#pragma once

#include <complex>
#include <vector>

namespace aaceld {

// Forward complex DFT, X[k] = sum x[n] e^{-2 pi i n k / N}, for any N whose factors are 2, 3, 4
// and 5 (mixed-radix decimation in time). The plan is built once; transforms are re-entrant.
class Fft {
 public:
  explicit Fft(int size);

  int size() const { return size_; }
  // `out` must not alias `in`; both hold size() values.
  void forward(const std::complex<float>* in, std::complex<float>* out) const;

 private:
  void pass(std::complex<float>* out, const std::complex<float>* in, int inStride, int factorIndex,
            int twiddleStride) const;

  int size_;
  std::vector<int> factors_;
  std::vector<std::complex<float>> twiddles_;
};

}  // namespace aaceld
