#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "codec/aaceld/AacEldTables.h"
#include "codec/aaceld/BitWriter.h"

namespace aaceld {

// Quantises and Huffman-codes the spectrum of one channel of a long-window frame: scale factors
// per band, sections of one codebook each, the scale-factor differences and the spectral data.
//
// Dequantisation (what a decoder does with our numbers): x = sign(q) |q|^(4/3) 2^((sf - 100)/4),
// so a band's step grows by 1.5 dB per scale-factor unit.
class ChannelCoder {
 public:
  static constexpr int kMaxScalefactor = 255;
  static constexpr int kMaxScalefactorStep = 60;  // largest difference the codebook can send

  // Takes a new spectrum (it must stay alive until the coder is done with it).
  void setSpectrum(std::span<const float, kFrameLength> spectrum);

  // Smallest scale factor of band `b` that keeps every quantised value within the escape range.
  int minimumScalefactor(int b) const { return minScalefactor_[b]; }
  // Mean energy per coefficient of band `b`.
  float bandEnergy(int b) const { return bandEnergy_[b]; }

  // Quantises every band with the requested scale factors (raised where a band needs it, and so
  // that successive coded bands stay within the codebook's reach). Returns the number of bands up
  // to the last one holding a non-zero value (0 when everything quantised to zero).
  int quantize(const std::array<int, kNumBands>& scalefactors);

  // Chooses the codebook sections for bands [0, maxBands) and returns the bits of this channel's
  // stream: global gain, section data, scale factors, the TNS flag and the spectral data.
  int plan(int maxBands);
  // Writes the channel stream planned by the last plan() call.
  void write(BitWriter& out) const;

  int quantizedValue(int k) const { return quantized_[k]; }
  int scalefactor(int b) const { return scalefactors_[b]; }
  int codebook(int b) const { return books_[b]; }

 private:
  void quantizeBand(int b);
  void measureBand(int b);
  int scalefactorBits() const;
  void writeBand(BitWriter& out, int b) const;

  const float* spectrum_ = nullptr;
  std::array<float, kFrameLength> magnitudePow_{};  // |x|^(3/4)
  std::array<float, kNumBands> bandMaxPow_{};
  std::array<float, kNumBands> bandEnergy_{};
  std::array<int, kNumBands> minScalefactor_{};

  std::array<int16_t, kFrameLength> quantized_{};
  std::array<int, kNumBands> scalefactors_{};
  std::array<int, kNumBands> bandMax_{};  // largest |q| per band
  std::array<std::array<int, 12>, kNumBands> bookBits_{};
  std::array<uint8_t, kNumBands> books_{};
  int maxBands_ = 0;
  int globalGain_ = 0;
};

}  // namespace aaceld
