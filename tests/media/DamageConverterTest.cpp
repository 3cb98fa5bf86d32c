/*
 * Checks that converting only the changed parts of a BGRA screen to I420 gives the same picture as
 * converting all of it. A test paints the screen, reports the painted rectangle with addDamage, or
 * calls reset when it does not, and lets convert bring a picture up to date. A full conversion by
 * the scaler gives the expected result, and lastConvertedPixels shows how much work was done.
 */
#include "platform/media/DamageConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Rows are packed without padding, four bytes a pixel. The image only points into `pixels`, so the
// Screen must outlive its use.
struct Screen {
  int width, height;
  std::vector<uint8_t> pixels;
  Screen(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 4) {}
  media::BgraImage image() const { return {width, height, width * 4, pixels.data()}; }
  void paint(int x, int y, int w, int h, uint32_t seed) {
    // Clips to the screen: x = -8 with w = 20 paints columns 0 to 11.
    for (int row = std::max(y, 0); row < y + h && row < height; ++row) {
      for (int col = std::max(x, 0); col < x + w && col < width; ++col) {
        uint8_t* px = &pixels[(size_t(row) * width + col) * 4];
        // Colours depend on position and seed, so stale or misplaced areas show up in the
        // comparison.
        px[0] = uint8_t(seed + col * 7);
        px[1] = uint8_t(seed * 3 + row * 5);
        px[2] = uint8_t(seed ^ uint32_t(col + row));
      }
    }
  }
};

bool samePicture(const media::VideoFrame& a, const media::VideoFrame& b) {
  for (int p = 0; p < 3; ++p) {
    // Chroma width rounds up, 125 giving 63. Only visible bytes are compared, not row padding, and
    // both frames must have the size of `a`.
    const int rowBytes = p == 0 ? a.width() : (a.width() + 1) / 2;
    for (int row = 0; row < a.planeHeight(p); ++row) {
      if (!std::equal(a.plane(p) + row * a.stride(p), a.plane(p) + row * a.stride(p) + rowBytes,
                      b.plane(p) + row * b.stride(p))) {
        return false;
      }
    }
  }
  return true;
}

// Pictures of a pool are filled in any order, each after a different run of changes: every
// fill must equal a full conversion of the screen as it is, while converting less than all of
// it when little changed.
TEST(DamageConverter, EveryFillEqualsAFullConversionWhateverThePictureOrder) {
  for (auto [width, height] : {std::pair{250, 130}, std::pair{1920, 1080}}) {
    Screen screen(width, height);
    screen.paint(0, 0, width, height, 1);
    media::Scaler scaler;
    media::DamageConverter converter;
    std::vector<std::shared_ptr<media::VideoFrame>> pool;
    for (int i = 0; i < 3; ++i) pool.push_back(media::VideoFrame::allocate(width, height));
    auto expected = media::VideoFrame::allocate(width, height);
    // The fixed seed repeats the same steps in every run.
    std::mt19937 random(7);
    int64_t converted = 0, full = 0;
    for (int step = 0; step < 60; ++step) {
      const int changes = int(random() % 4);
      for (int c = 0; c < changes; ++c) {
        // At width 250, x runs from -8 to 241 and w from 1 to 62, so rectangles cross the edges,
        // and addDamage receives them unclipped.
        const int x = int(random() % width) - 8, y = int(random() % height) - 8;
        const int w = 1 + int(random() % (width / 4)), h = 1 + int(random() % (height / 4));
        screen.paint(x, y, w, h, uint32_t(random()));
        converter.addDamage(x, y, w, h);
      }
      // The chosen picture may have been filled several steps ago or never; it then needs all
      // changes since its own last fill, even when this step made none.
      auto& picture = *pool[random() % pool.size()];
      ASSERT_TRUE(converter.convert(screen.image(), picture, scaler));
      ASSERT_TRUE(scaler.scaleToI420(screen.image(), *expected));
      ASSERT_TRUE(samePicture(picture, *expected)) << width << " step " << step;
      converted += converter.lastConvertedPixels();
      full += int64_t(width) * height;
    }
    EXPECT_LT(converted, full / 2) << width;
  }
}

TEST(DamageConverter, ResetSizeChangeAndScalingConvertInFull) {
  Screen screen(64, 48);
  screen.paint(0, 0, 64, 48, 3);
  media::Scaler scaler;
  media::DamageConverter converter;
  auto picture = media::VideoFrame::allocate(64, 48);
  ASSERT_TRUE(converter.convert(screen.image(), *picture, scaler));
  EXPECT_EQ(converter.lastConvertedPixels(), 64 * 48);  // first fill
  ASSERT_TRUE(converter.convert(screen.image(), *picture, scaler));
  EXPECT_EQ(converter.lastConvertedPixels(), 0);  // nothing changed

  // A change the caller cannot describe.
  screen.paint(10, 10, 5, 5, 9);
  // Without the reset this unreported change would be missed, as the call above converted nothing
  // when no damage was known.
  converter.reset();
  ASSERT_TRUE(converter.convert(screen.image(), *picture, scaler));
  EXPECT_EQ(converter.lastConvertedPixels(), 64 * 48);

  // Another capture size, through the scaler, then back: full again.
  Screen larger(128, 96);
  larger.paint(0, 0, 128, 96, 4);
  ASSERT_TRUE(converter.convert(larger.image(), *picture, scaler));
  // Counts pixels of the 64 by 48 target, 3,072, not the 12,288 of the source.
  EXPECT_EQ(converter.lastConvertedPixels(), 64 * 48);
  // The picture now holds the larger screen's content, so its earlier fill from this screen no
  // longer counts.
  ASSERT_TRUE(converter.convert(screen.image(), *picture, scaler));
  EXPECT_EQ(converter.lastConvertedPixels(), 64 * 48);
  auto expected = media::VideoFrame::allocate(64, 48);
  ASSERT_TRUE(scaler.scaleToI420(screen.image(), *expected));
  EXPECT_TRUE(samePicture(*picture, *expected));

  // An empty image is refused.
  EXPECT_FALSE(converter.convert({0, 0, 0, nullptr}, *picture, scaler));
}

}  // namespace
