/*
 * Checks conversion of four-byte pixels to I420 and RGBA by filling small images with known
 * colours and reading single samples back. The sources are given as width, height, bytes per row
 * and pixels. Near comparisons allow 2 either way for rounding.
 */
#include <gtest/gtest.h>

#include "platform/media/Scaler.h"

namespace {

// Pixels are in blue, green, red order with no padding between rows; the fourth byte stays 0 from
// the vector's initialisation.
std::vector<uint8_t> solid(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
  }
  return px;
}

TEST(ScalerTest, ColoursSurviveConversionToI420AtTheSameAndAnotherSize) {
  struct Case {
    uint8_t b, g, r;
    int y, u, v;  // limited-range BT.601
  } cases[] = {
      {0, 0, 0, 16, 128, 128},
      {255, 255, 255, 235, 128, 128},
      {0, 0, 255, 82, 90, 240},
      {255, 0, 0, 41, 240, 110},
  };
  media::Scaler scaler;
  for (int width : {64, 200}) {  // a scale, and a plain format change
    const int height = width / 2;
    for (const auto& c : cases) {
      auto px = solid(200, 100, c.b, c.g, c.r);
      auto frame = media::VideoFrame::allocate(width, height);
      ASSERT_TRUE(scaler.scaleToI420({200, 100, 800, px.data()}, *frame));
      EXPECT_NEAR(frame->plane(0)[5 * frame->stride(0) + 7], c.y, 2) << width;
      EXPECT_NEAR(frame->plane(1)[3 * frame->stride(1) + 3], c.u, 2) << width;
      EXPECT_NEAR(frame->plane(2)[3 * frame->stride(2) + 3], c.v, 2) << width;
    }
  }
}

TEST(ScalerTest, SameSizeChromaIsTheMeanOfEachTwoByTwoBlock) {
  // Red and blue rows in turn: a chroma sample taken from one row alone would show one colour
  // only; the mean of both is what an encoder should see (and what ffmpeg's filters give).
  auto px = solid(16, 8, 0, 0, 255);
  for (int y = 1; y < 8; y += 2) {
    for (int x = 0; x < 16; ++x) {
      px[size_t(y) * 64 + size_t(x) * 4] = 255;
      px[size_t(y) * 64 + size_t(x) * 4 + 2] = 0;
    }
  }
  media::Scaler scaler;
  auto frame = media::VideoFrame::allocate(16, 8);
  ASSERT_TRUE(scaler.scaleToI420({16, 8, 64, px.data()}, *frame));
  EXPECT_NEAR(frame->plane(0)[0], 82, 2);
  EXPECT_NEAR(frame->plane(0)[frame->stride(0)], 41, 2);
  // Row 1, column 2 of the chroma covers luma rows 2 and 3, one red and one blue, so U is near
  // 165; one row alone would give 90 or 240.
  EXPECT_NEAR(frame->plane(1)[frame->stride(1) + 2], (90 + 240) / 2, 2);
  EXPECT_NEAR(frame->plane(2)[frame->stride(2) + 2], (240 + 110) / 2, 2);
}

TEST(ScalerTest, RgbaOutputIsOpaqueAndRefusesEmptyInput) {
  media::Scaler scaler;
  auto px = solid(30, 20, 10, 20, 30);
  media::RgbaImage out;
  ASSERT_TRUE(scaler.scaleToRgba({30, 20, 120, px.data()}, 15, 10, out));
  ASSERT_EQ(out.pixels.size(), 15u * 10 * 4);
  // The input has blue 10 and red 30, so 30 in the first byte shows that the output puts red
  // first.
  EXPECT_NEAR(out.pixels[0], 30, 2);
  EXPECT_NEAR(out.pixels[2], 10, 2);
  // The source's fourth byte is 0, so this value cannot be a copy of it.
  EXPECT_EQ(out.pixels[3], 0xff);
  EXPECT_FALSE(scaler.scaleToRgba({0, 0, 0, nullptr}, 15, 10, out));
}

}  // namespace
