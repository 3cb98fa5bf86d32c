/*
 * Turns one channel's spectrum into Huffman-coded bits. The calls build on each other: setSpectrum
 * prepares magnitudes and scale-factor limits, quantize fills the integers, plan picks codebooks
 * and counts bits, and write emits what plan chose. quantize and plan may be repeated on one
 * spectrum to try other scale factors. The counting and writing paths walk the same sections,
 * tuples and escapes, so a change to one needs the same change in the other.
 */
#include "codec/aaceld/ChannelCoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace aaceld {
namespace {

// Loses every cost comparison, yet leaves room to add a section header without overflowing an int.
constexpr int kUnusable = 1 << 28;
constexpr float kRounding = 0.4054f;  // rounds |x|^(3/4) towards the 4/3-law's centroids
constexpr int kSectionHeaderBits = 4 + 5;
constexpr int kZeroBook = 0;

// 2^(-3 (sf - 100) / 16): turns |x|^(3/4) into the quantised magnitude for scale factor sf.
struct StepTable {
  std::array<float, ChannelCoder::kMaxScalefactor + 1> value{};
  StepTable() {
    for (int sf = 0; sf <= ChannelCoder::kMaxScalefactor; ++sf) {
      // At sf 116 the factor is 2^-3, so |x| = 16 gives 8 * 0.125 = 1, which dequantises to 2^4 =
      // 16 again.
      value[sf] = static_cast<float>(std::exp2(-3.0 * (sf - 100) / 16.0));
    }
  }
};
const StepTable kStep;

int bandStart(int b) { return kBandOffsets480[b]; }
int bandEnd(int b) { return kBandOffsets480[b + 1]; }

int escapeBits(int magnitude) {
  if (magnitude < 16) return 0;
  int n = 0;
  while ((magnitude >> (n + 5)) != 0) ++n;  // 2^(n+4) <= magnitude < 2^(n+5)
  // The prefix takes n + 1 bits and the remainder n + 4: magnitude 40 has n = 1 and costs 2 + 5 =
  // 7 bits.
  return (n + 1) + (n + 4);
}

// Codeword index of one tuple of book `book` (values already in the book's range).
int tupleIndex(int book, const int16_t* v) {
  const SpectrumBookShape& s = kSpectrumBookShapes[book];
  if (s.dimension == 4) {
    // Signed values are shifted to start at 0 and read as base-3 digits: (1, 0, -1, 0) gives 54 +
    // 9 + 0 + 1 = 64.
    if (s.isSigned) return 27 * (v[0] + 1) + 9 * (v[1] + 1) + 3 * (v[2] + 1) + (v[3] + 1);
    return 27 * std::abs(v[0]) + 9 * std::abs(v[1]) + 3 * std::abs(v[2]) + std::abs(v[3]);
  }
  if (s.isSigned) return 9 * (v[0] + 4) + (v[1] + 4);
  // Magnitudes from 16 up share index 16 in the escape book; the exact value follows as an escape.
  const int y = std::min(std::abs(static_cast<int>(v[0])), 16);
  const int z = std::min(std::abs(static_cast<int>(v[1])), 16);
  return s.radix * y + z;
}

// Bits for values [start, end) in book `book`: codewords, sign bits and escapes.
int bookBits(int book, const int16_t* q, int start, int end) {
  const SpectrumBookShape& s = kSpectrumBookShapes[book];
  const HuffmanCode* codes = kSpectrumBooks[book];
  int bits = 0;
  // Band widths must be multiples of the tuple size, or the last tuple would read beyond `end`.
  for (int k = start; k < end; k += s.dimension) {
    bits += codes[tupleIndex(book, q + k)].length;
    if (!s.isSigned) {
      for (int i = 0; i < s.dimension; ++i) {
        const int m = std::abs(static_cast<int>(q[k + i]));
        bits += m != 0;
        if (book == kEscapeBook) bits += escapeBits(m);
      }
    }
  }
  return bits;
}

// Returns the lower-numbered book of the pair sharing the smallest sufficient range; only book 11
// stands alone.
int firstBookFor(int largest) {
  if (largest <= 1) return 1;
  if (largest <= 2) return 3;
  if (largest <= 4) return 5;
  if (largest <= 7) return 7;
  if (largest <= 12) return 9;
  return 11;
}

int scalefactorCodeLength(int difference) {
  return kScalefactorBook[difference + ChannelCoder::kMaxScalefactorStep].length;
}

}  // namespace

void ChannelCoder::setSpectrum(std::span<const float, kFrameLength> spectrum) {
  spectrum_ = spectrum.data();
  for (int b = 0; b < kNumBands; ++b) {
    float maxPow = 0.0f;
    float energy = 0.0f;
    for (int k = bandStart(b); k < bandEnd(b); ++k) {
      const float a = std::fabs(spectrum_[k]);
      energy += a * a;
      // Two square roots give a^(3/4) without a pow() call; quantizeBand then needs just one
      // multiplication per coefficient.
      const float p = std::sqrt(a * std::sqrt(a));
      magnitudePow_[k] = p;
      maxPow = std::max(maxPow, p);
    }
    bandMaxPow_[b] = maxPow;
    bandEnergy_[b] = energy / static_cast<float>(bandEnd(b) - bandStart(b));
    int sf = 0;
    if (maxPow > 0.0f) {
      const double limit = kLargestQuantizedValue + 1 - kRounding;
      // Solves maxPow * step < limit for sf, so that adding kRounding and truncating stays at or
      // below 8191. The floor can land one step too low, which the loop below corrects against the
      // real table. A silent band keeps 0.
      sf = static_cast<int>(std::floor(100.0 - 16.0 / 3.0 * std::log2(limit / maxPow)));
      sf = std::clamp(sf, 0, kMaxScalefactor);
      while (sf < kMaxScalefactor && maxPow * kStep.value[sf] >= limit) ++sf;
    }
    minScalefactor_[b] = sf;
  }
}

void ChannelCoder::quantizeBand(int b) {
  const float step = kStep.value[scalefactors_[b]];
  int largest = 0;
  for (int k = bandStart(b); k < bandEnd(b); ++k) {
    // Truncation after adding 0.4054 means scaled values below about 0.5946 become 0.
    int m = static_cast<int>(magnitudePow_[k] * step + kRounding);
    // Float rounding can still lift a value just under the limit to 8192.
    m = std::min(m, kLargestQuantizedValue);
    largest = std::max(largest, m);
    quantized_[k] = static_cast<int16_t>(spectrum_[k] < 0.0f ? -m : m);
  }
  bandMax_[b] = largest;
}

int ChannelCoder::quantize(const std::array<int, kNumBands>& scalefactors) {
  for (int b = 0; b < kNumBands; ++b) {
    scalefactors_[b] =
        std::clamp(std::max(scalefactors[b], minScalefactor_[b]), 0, kMaxScalefactor);
    quantizeBand(b);
  }
  // Successive coded bands may differ by at most 60. Only ever raise a scale factor (coarser
  // steps never overflow); a band that drops to zero leaves the chain, so check again.
  for (;;) {
    std::array<int, kNumBands> coded{};
    int n = 0;
    for (int b = 0; b < kNumBands; ++b) {
      if (bandMax_[b] != 0) coded[n++] = b;
    }
    bool zeroed = false;
    auto raise = [&](int b, int to) {
      scalefactors_[b] = to;
      quantizeBand(b);
      zeroed = zeroed || bandMax_[b] == 0;
    };
    // The forward pass limits drops: after 200, a following 100 is raised to 140. The backward
    // pass limits rises the same way. It cannot undo the first pass, because it raises a band only
    // to 60 below its successor.
    for (int i = 1; i < n; ++i) {
      const int prev = scalefactors_[coded[i - 1]];
      if (scalefactors_[coded[i]] < prev - kMaxScalefactorStep) {
        raise(coded[i], prev - kMaxScalefactorStep);
      }
    }
    for (int i = n - 2; i >= 0; --i) {
      const int next = scalefactors_[coded[i + 1]];
      if (scalefactors_[coded[i]] < next - kMaxScalefactorStep) {
        raise(coded[i], next - kMaxScalefactorStep);
      }
    }
    // Raising never revives a zero band, so each repeat has fewer coded bands and the loop ends.
    if (!zeroed) break;
  }
  int last = 0;
  for (int b = 0; b < kNumBands; ++b) {
    if (bandMax_[b] != 0) last = b + 1;
  }
  return last;
}

void ChannelCoder::measureBand(int b) {
  std::array<int, 12>& bits = bookBits_[b];
  bits.fill(kUnusable);
  const int start = bandStart(b);
  const int end = bandEnd(b);
  if (bandMax_[b] == 0) {
    bits[kZeroBook] = 0;
    // A zero band may also ride in a neighbour's section: zero codewords plus a one-bit
    // "same scale factor" code.
    for (int book = 1; book <= 11; ++book) {
      bits[book] = bookBits(book, quantized_.data(), start, end) + scalefactorCodeLength(0);
    }
    return;
  }
  // Smaller books cannot hold the band's maximum and stay unusable. A maximum of 3 tries books 5
  // to 8, while 13 or more leaves only book 11. Scale-factor bits are left out because they are
  // the same whichever book is chosen.
  const int first = firstBookFor(bandMax_[b]);
  const int last = std::min(first + 3, 11);
  for (int book = first; book <= last; ++book) {
    bits[book] = bookBits(book, quantized_.data(), start, end);
  }
}

int ChannelCoder::plan(int maxBands) {
  maxBands_ = maxBands;
  for (int b = 0; b < maxBands; ++b) measureBand(b);

  // Cheapest codebook per band, paying a section header at every change of book.
  std::array<std::array<int, 12>, kNumBands> cost{};
  // cost[b][c] is the cheapest total for bands 0 to b with band b in book c, and from[b][c] is the
  // book of band b - 1 on that path.
  std::array<std::array<uint8_t, 12>, kNumBands> from{};
  for (int b = 0; b < maxBands; ++b) {
    int bestPrev = 0;
    if (b > 0) {
      for (int c = 1; c < 12; ++c) {
        if (cost[b - 1][c] < cost[b - 1][bestPrev]) bestPrev = c;
      }
    }
    for (int c = 0; c < 12; ++c) {
      if (bookBits_[b][c] >= kUnusable) {
        cost[b][c] = kUnusable;
        continue;
      }
      int base = kSectionHeaderBits;
      uint8_t origin = static_cast<uint8_t>(bestPrev);
      if (b > 0) {
        base = cost[b - 1][bestPrev] + kSectionHeaderBits;
        // Staying in book c avoids a new header: if c stands at 120 bits and the best book at 115,
        // staying wins with 120 against 115 + 9 = 124.
        if (cost[b - 1][c] < base) {
          base = cost[b - 1][c];
          origin = static_cast<uint8_t>(c);
        }
      }
      cost[b][c] = base + bookBits_[b][c];
      from[b][c] = origin;
    }
  }
  if (maxBands > 0) {
    int c = 0;
    for (int i = 1; i < 12; ++i) {
      if (cost[maxBands - 1][i] < cost[maxBands - 1][c]) c = i;
    }
    // Only the last band's book is known from the totals, so the path is followed backwards
    // through `from`.
    for (int b = maxBands - 1; b >= 0; --b) {
      books_[b] = static_cast<uint8_t>(c);
      c = from[b][c];
    }
  }

  // Zero bands inside a coded section keep the running scale factor.
  globalGain_ = 0;
  // The gain equals the first non-zero band's scale factor, making that band's own difference 0.
  // It stays 0 if no band has one.
  bool haveGain = false;
  for (int b = 0; b < maxBands; ++b) {
    if (books_[b] != kZeroBook && bandMax_[b] != 0 && !haveGain) {
      globalGain_ = scalefactors_[b];
      haveGain = true;
    }
  }
  // quantize checked the 60-step limit between non-zero bands only, so a zero band's own scale
  // factor could put a difference outside the codebook.
  int running = globalGain_;
  for (int b = 0; b < maxBands; ++b) {
    if (books_[b] == kZeroBook) continue;
    if (bandMax_[b] == 0) {
      scalefactors_[b] = running;
    } else {
      running = scalefactors_[b];
    }
  }

  int bits = 8 + 1;  // global gain, TNS flag
  for (int b = 0; b < maxBands;) {
    int e = b;
    while (e < maxBands && books_[e] == books_[b]) ++e;
    // The search charged a flat 9 bits per section, but long ones need more: 31 bands are sent as
    // 31 then 0, costing 4 + 10 = 14 bits. The total is therefore recounted exactly.
    bits += 4 + 5 * ((e - b) / 31 + 1);
    b = e;
  }
  bits += scalefactorBits();
  for (int b = 0; b < maxBands; ++b) {
    if (books_[b] != kZeroBook) {
      bits += bookBits(books_[b], quantized_.data(), bandStart(b), bandEnd(b));
    }
  }
  return bits;
}

int ChannelCoder::scalefactorBits() const {
  int bits = 0;
  int previous = globalGain_;
  for (int b = 0; b < maxBands_; ++b) {
    if (books_[b] == kZeroBook) continue;
    bits += scalefactorCodeLength(scalefactors_[b] - previous);
    previous = scalefactors_[b];
  }
  return bits;
}

void ChannelCoder::writeBand(BitWriter& out, int b) const {
  const int book = books_[b];
  const SpectrumBookShape& s = kSpectrumBookShapes[book];
  const HuffmanCode* codes = kSpectrumBooks[book];
  for (int k = bandStart(b); k < bandEnd(b); k += s.dimension) {
    const int16_t* v = quantized_.data() + k;
    const HuffmanCode& code = codes[tupleIndex(book, v)];
    out.put(code.code, code.length);
    if (s.isSigned) continue;
    // All signs of the tuple go out before its first escape; zeros have no sign bit.
    for (int i = 0; i < s.dimension; ++i) {
      if (v[i] != 0) out.put(v[i] < 0 ? 1 : 0, 1);
    }
    if (book != kEscapeBook) continue;
    // Escape: N one-bits, a zero, then the N+4 low bits of the magnitude.
    for (int i = 0; i < s.dimension; ++i) {
      const int m = std::abs(static_cast<int>(v[i]));
      if (m < 16) continue;
      int n = 0;
      while ((m >> (n + 5)) != 0) ++n;
      // Magnitude 40 sends 1, 0 and then 40 - 32 = 8 in five bits.
      for (int j = 0; j < n; ++j) out.put(1, 1);
      out.put(0, 1);
      out.put(static_cast<uint32_t>(m - (1 << (n + 4))), n + 4);
    }
  }
}

// Channel stream of a common-window pair element in ELD syntax:
//   global_gain(8) | section_data | scale_factor_data | tns_data_present(1)=0 | spectral_data
// section_data: per section sect_cb(4) then sect_len in 5-bit pieces, 31 meaning "more follows".
void ChannelCoder::write(BitWriter& out) const {
  out.put(static_cast<uint32_t>(globalGain_), 8);
  for (int b = 0; b < maxBands_;) {
    int e = b;
    while (e < maxBands_ && books_[e] == books_[b]) ++e;
    out.put(books_[b], 4);
    int length = e - b;
    while (length >= 31) {
      out.put(31, 5);
      length -= 31;
    }
    // This last piece is sent even when it is 0, since a piece of 31 promises another.
    out.put(static_cast<uint32_t>(length), 5);
    b = e;
  }
  int previous = globalGain_;
  for (int b = 0; b < maxBands_; ++b) {
    if (books_[b] == kZeroBook) continue;
    // The offset maps differences of -60 to 60 onto indices 0 to 120, which holds only for scale
    // factors already levelled by quantize and plan.
    const HuffmanCode& code = kScalefactorBook[scalefactors_[b] - previous + kMaxScalefactorStep];
    out.put(code.code, code.length);
    previous = scalefactors_[b];
  }
  out.put(0, 1);  // no TNS
  for (int b = 0; b < maxBands_; ++b) {
    if (books_[b] != kZeroBook) writeBand(out, b);
  }
}

}  // namespace aaceld
