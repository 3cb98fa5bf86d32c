#pragma once

#include <array>
#include <cstdint>

namespace aaceld {

// Frame geometry of 480-sample ELD frames at 44.1 kHz.
inline constexpr int kFrameLength = 480;
inline constexpr int kWindowLength = 4 * kFrameLength;  // the low-delay window spans four frames
inline constexpr int kNumBands = 35;                    // scale-factor bands of a 480 frame

// One Huffman codeword: the low `length` bits of `code`, sent most significant bit first.
struct HuffmanCode {
  uint32_t code;
  uint8_t length;
};

// Low-delay analysis/synthesis window w[n], 0 <= n < 1920 (the first 120 are zero).
extern const std::array<float, kWindowLength> kLowDelayWindow480;

// Scale-factor band edges: band b covers [kBandOffsets480[b], kBandOffsets480[b + 1]).
extern const std::array<uint16_t, kNumBands + 1> kBandOffsets480;

// Spectrum codebooks 1..11 (index 0 unused), indexed by the codeword index of a tuple.
extern const std::array<const HuffmanCode*, 12> kSpectrumBooks;

// Scale-factor codebook, indexed by (difference to the previous scale factor) + 60.
extern const std::array<HuffmanCode, 121> kScalefactorBook;

// Shape of spectrum codebook 1..11: tuple size, whether values carry their sign in the index,
// the largest magnitude the index holds (16 in book 11 means "escape") and the index radix.
struct SpectrumBookShape {
  int dimension;
  bool isSigned;
  int largestValue;
  int radix;
};
inline constexpr std::array<SpectrumBookShape, 12> kSpectrumBookShapes = {{
    {0, false, 0, 0},
    {4, true, 1, 3},
    {4, true, 1, 3},
    {4, false, 2, 3},
    {4, false, 2, 3},
    {2, true, 4, 9},
    {2, true, 4, 9},
    {2, false, 7, 8},
    {2, false, 7, 8},
    {2, false, 12, 13},
    {2, false, 12, 13},
    {2, false, 16, 17},
}};

inline constexpr int kEscapeBook = 11;
inline constexpr int kLargestQuantizedValue = 8191;

}  // namespace aaceld
