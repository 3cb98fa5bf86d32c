#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/media/Scaler.h"
#include "platform/media/VideoFrame.h"

namespace media {

// Converts captures into a small set of reused pictures (a pool's), each time only the parts
// of the screen that changed since that picture was last filled. A desktop changes little from
// one picture to the next (a caret, a pointer, a moving window), so most of a full conversion
// would rewrite what the picture already holds.
//
// Changes are kept per picture on a grid of 16-pixel tiles (even, so 2x2 chroma blocks are never
// split): a change marks its tiles in every picture seen so far, and filling a picture converts
// its marked tiles and clears them. A picture seen for the first time, a change of size, or
// anything the caller cannot describe (reset) makes the next fills full conversions. The result
// is the same, byte for byte, as a full conversion of the latest capture.
class DamageConverter {
 public:
  static constexpr int kTile = 16;

  // Forgets every picture: each is converted in full when it is next filled.
  void reset();
  // Marks a changed rectangle of the capture (clipped to the capture's size).
  void addDamage(int x, int y, int width, int height);
  // Fills dst from src. At the same size only the changes since dst was last filled are
  // converted; a size change goes through `scaler` in full. False when the conversion fails (dst
  // is then forgotten, so its next fill is full).
  bool convert(const BgraImage& src, VideoFrame& dst, Scaler& scaler);

  // Pixels converted by the last convert(), for figures and tests.
  int64_t lastConvertedPixels() const { return lastConverted_; }

 private:
  struct Span {
    int x, y, width, height;
  };
  void resize(int width, int height);
  std::vector<Span> spansOf(const std::vector<uint8_t>& tiles) const;

  int width_ = 0;
  int height_ = 0;
  int columns_ = 0;
  int rows_ = 0;
  int64_t lastConverted_ = 0;
  // The pictures filled so far, by identity, with the tiles changed since their last fill. A
  // pool's pictures live as long as the pool, which outlives this converter.
  std::unordered_map<const VideoFrame*, std::vector<uint8_t>> pictures_;
};

}  // namespace media
