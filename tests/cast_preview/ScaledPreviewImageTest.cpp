/*
 * Checks how preview pictures are sized for a maximum side length, when they come back unchanged,
 * and which inputs give no picture at all. The non-empty pictures hold one flat byte value, so a
 * single byte is enough to check the pixels of a result.
 */
#include <gtest/gtest.h>

#include "cast/ScaledPreviewImage.h"

namespace {

using Img = std::optional<media::RgbaImage>;

Img solid(int w, int h, uint8_t shade = 120) {
  return media::RgbaImage{w, h, std::vector<uint8_t>(size_t(w) * h * 4, shade)};
}

// The longer side is brought down to the maximum and the other follows by the same factor: 1000x25
// at 100 gives 25 * 100 / 1000 = 2.5, rounded to 3, while 10000x10 at 300 gives 0.3, raised to 1.
TEST(ScaledPreviewImageTest, FitsWithinTheMaximumKeepingTheShapeNeverEnlarging) {
  struct Row {
    const char* what;
    int w, h;
    double max;
    int outW, outH;
  } rows[] = {
      {"landscape", 3000, 2000, 300, 300, 200},
      {"portrait", 2000, 3000, 300, 200, 300},
      {"thin", 1000, 10, 300, 300, 3},
      {"half rounds away from zero", 1000, 25, 100, 100, 3},
      {"a side that rounds to 0 becomes 1", 10000, 10, 300, 300, 1},
      {"never enlarged", 200, 100, 300, 200, 100},
      {"only the whole part of the maximum counts", 300, 200, 300.9, 300, 200},
      {"maximum 0 keeps the size", 3000, 2000, 0, 3000, 2000},
      {"negative maximum keeps the size", 3000, 2000, -1, 3000, 2000},
  };
  for (const auto& r : rows) {
    auto out = cast::scaledPreviewImage(solid(r.w, r.h), r.max);
    ASSERT_TRUE(out) << r.what;
    EXPECT_EQ(out->width, r.outW) << r.what;
    EXPECT_EQ(out->height, r.outH) << r.what;
    ASSERT_EQ(out->pixels.size(), size_t(r.outW) * r.outH * 4) << r.what;
    // Resampling a flat picture must keep its value, so the middle byte is still 120.
    EXPECT_EQ(out->pixels[out->pixels.size() / 2], 120) << r.what;
    EXPECT_EQ(cast::scaledPreviewSize(r.w, r.h, r.max), std::make_pair(r.outW, r.outH)) << r.what;
  }
}

TEST(ScaledPreviewImageTest, APictureTheScalerCannotBringDownComesBackAsItIs) {
  auto out = cast::scaledPreviewImage(solid(32768, 1), 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 32768);
  EXPECT_EQ(out->height, 1);
}

TEST(ScaledPreviewImageTest, NoPictureOrAnEmptyOneGivesNothing) {
  EXPECT_FALSE(cast::scaledPreviewImage(std::nullopt, 300));
  EXPECT_FALSE(cast::scaledPreviewImage(media::RgbaImage{0, 0, {}}, 300));
  EXPECT_FALSE(cast::scaledPreviewImage(media::RgbaImage{0, 10, {}}, 300));
  EXPECT_FALSE(cast::scaledPreviewImage(media::RgbaImage{10, 0, {}}, 0));
}

}  // namespace
