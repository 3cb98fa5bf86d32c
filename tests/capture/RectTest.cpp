/*
 * Checks the overlap area of two rectangles against a table, asking in both orders.
 */
#include <gtest/gtest.h>

#include "platform/capture/CaptureTypes.h"

namespace {

TEST(RectTest, IntersectionArea) {
  struct Case {
    // Given as x, y, width, height: in the first case both spans overlap from 50 to 100, so 50 *
    // 50 = 2500.
    capture::Rect a, b;
    double area;
  } cases[] = {
      {{0, 0, 100, 100}, {50, 50, 100, 100}, 2500},
      {{0, 0, 100, 100}, {100, 0, 10, 10}, 0},  // touching edges share no area
      {{0, 0, 100, 100}, {200, 200, 10, 10}, 0},
      {{0, 0, 100, 100}, {10, 10, 20, 30}, 600},
      {{0, 0, 0, 0}, {0, 0, 10, 10}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.a.intersectionArea(c.b), c.area);
    EXPECT_DOUBLE_EQ(c.b.intersectionArea(c.a), c.area);
  }
}

}  // namespace
