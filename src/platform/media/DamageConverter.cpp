/*
 * Turns BGRA captures into I420 pictures, redoing only the tiles marked as changed since each
 * picture was last filled. addDamage() marks tiles in the maps of the pictures known so far;
 * convert() looks up the destination's map, has spansOf() merge the marks into rectangles,
 * converts those and clears the map. A capture's damage must be added before convert() gets that
 * capture, or the picture keeps old pixels there. A picture without a map is converted in full, so
 * forgetting one costs time but not correctness.
 */
#include "platform/media/DamageConverter.h"

#include <libyuv/convert_from_argb.h>

#include <algorithm>

namespace media {
namespace {

// More pictures than any pool holds means the pictures are not being reused: stop keeping them.
constexpr size_t kMaxPictures = 16;

}  // namespace

void DamageConverter::reset() { pictures_.clear(); }

void DamageConverter::resize(int width, int height) {
  if (width == width_ && height == height_) return;
  pictures_.clear();
  width_ = width;
  height_ = height;
  // Rounded up so that a partial tile at the edge counts: a height of 1080 gives 1095 / 16 = 68
  // rows, the last one 8 pixels high.
  columns_ = (width + kTile - 1) / kTile;
  rows_ = (height + kTile - 1) / kTile;
}

void DamageConverter::addDamage(int x, int y, int width, int height) {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + std::max(width, 0), width_);
  const int y1 = std::min(y + std::max(height, 0), height_);
  if (x0 >= x1 || y0 >= y1) return;
  // x1 is exclusive, hence the - 1: x = 10 with width 22 gives x1 = 32 and c1 = 31 / 16 = 1, so
  // tile 2 stays unmarked.
  const int c0 = x0 / kTile, c1 = (x1 - 1) / kTile;
  const int r0 = y0 / kTile, r1 = (y1 - 1) / kTile;
  for (auto& [picture, tiles] : pictures_) {
    for (int r = r0; r <= r1; ++r) {
      std::fill(tiles.begin() + r * columns_ + c0, tiles.begin() + r * columns_ + c1 + 1, 1);
    }
  }
}

std::vector<DamageConverter::Span> DamageConverter::spansOf(
    const std::vector<uint8_t>& tiles) const {
  // Runs of marked tiles along each tile row; a run that repeats the one above it (same columns)
  // grows that one downwards, so a changed block is one conversion, not one per tile row.
  std::vector<Span> spans;
  // `open` holds the runs that reached the previous row. A run continued in this row moves to
  // `next`, so what is left in `open` has ended and is closed. Columns 2 to 4 marked in rows 1 and
  // 2 give one span at (32, 16) of 48x32.
  std::vector<Span> open, next;
  auto close = [&](const Span& s) {
    const int x1 = std::min(s.x + s.width, width_);
    const int y1 = std::min(s.y + s.height, height_);
    spans.push_back({s.x, s.y, x1 - s.x, y1 - s.y});
  };
  for (int r = 0; r < rows_; ++r) {
    next.clear();
    const uint8_t* row = tiles.data() + r * columns_;
    for (int c = 0; c < columns_;) {
      if (!row[c]) {
        ++c;
        continue;
      }
      int end = c;
      while (end < columns_ && row[end]) ++end;
      Span run{c * kTile, r * kTile, (end - c) * kTile, kTile};
      auto above = std::find_if(open.begin(), open.end(), [&](const Span& s) {
        return s.x == run.x && s.width == run.width;
      });
      if (above != open.end()) {
        run.y = above->y;
        run.height = above->height + kTile;
        open.erase(above);
      }
      next.push_back(run);
      c = end;
    }
    for (const Span& s : open) close(s);
    open.swap(next);
  }
  for (const Span& s : open) close(s);
  return spans;
}

bool DamageConverter::convert(const BgraImage& src, VideoFrame& dst, Scaler& scaler) {
  lastConverted_ = 0;
  if (!src.data || src.width <= 0 || src.height <= 0) return false;
  if (src.width != dst.width() || src.height != dst.height()) {
    // The marks do not describe a scaled picture, so the next same-size fill must be a full one.
    pictures_.erase(&dst);
    lastConverted_ = int64_t(dst.width()) * dst.height();
    return scaler.scaleToI420(src, dst);
  }
  resize(src.width, src.height);
  auto known = pictures_.find(&dst);
  if (known == pictures_.end()) {
    if (pictures_.size() >= kMaxPictures) pictures_.clear();
    pictures_[&dst].assign(size_t(columns_) * rows_, 0);
    lastConverted_ = int64_t(src.width) * src.height;
    if (scaler.scaleToI420(src, dst)) return true;
    pictures_.erase(&dst);
    return false;
  }
  std::vector<uint8_t>& tiles = known->second;
  for (const Span& s : spansOf(tiles)) {
    // Spans start on even rows and columns, so each covers whole 2x2 chroma blocks.
    const uint8_t* from = src.data + size_t(s.y) * src.stride + size_t(s.x) * 4;
    uint8_t* y = dst.plane(0) + size_t(s.y) * dst.stride(0) + s.x;
    uint8_t* u = dst.plane(1) + size_t(s.y / 2) * dst.stride(1) + s.x / 2;
    uint8_t* v = dst.plane(2) + size_t(s.y / 2) * dst.stride(2) + s.x / 2;
    if (libyuv::ARGBToI420(from, src.stride, y, dst.stride(0), u, dst.stride(1), v, dst.stride(2),
                           s.width, s.height) != 0) {
      pictures_.erase(known);
      return false;
    }
    lastConverted_ += int64_t(s.width) * s.height;
  }
  // Cleared only once every span has succeeded.
  std::fill(tiles.begin(), tiles.end(), 0);
  return true;
}

}  // namespace media
