/*
 * Checks the geometry, text and decision rules of the preview by comparing returned values with
 * worked figures. No widget, clock or receiver takes part: each test passes plain arguments and
 * reads the result. The touch and drawing rules share one target space of 1280 by 720, into which
 * positions in a view are scaled before they go into a message.
 */
#include "preview/PreviewRules.h"

#include <gtest/gtest.h>

namespace {

using namespace preview::rules;

TEST(PreviewRules, VideoRectangleIsTheSixteenByNineFit) {
  EXPECT_EQ(videoRectForBounds(1600, 900), (Rect{0, 0, 1600, 900}));
  // Spare space is split evenly: a width of 1600 needs a height of 900, so the 100 left over puts
  // 50 above the picture. At 2000 by 900 the height is the limit and 200 stays free on the left.
  EXPECT_EQ(videoRectForBounds(1600, 1000), (Rect{0, 50, 1600, 900}));
  EXPECT_EQ(videoRectForBounds(2000, 900), (Rect{200, 0, 1600, 900}));
  EXPECT_TRUE(videoRectForBounds(100, 0).empty());
  EXPECT_TRUE(videoRectForBounds(0, 100).empty());
}

TEST(PreviewRules, ElapsedTextDoesNotWrapMinutes) {
  EXPECT_EQ(elapsedText(0), "00:00");
  EXPECT_EQ(elapsedText(60), "01:00");
  EXPECT_EQ(elapsedText(3725), "62:05");
}

TEST(PreviewRules, PortraitWindowSize) {
  // The width is nine sixteenths of the height with the fraction dropped: 872 gives 490.5, hence
  // 490, and 1047 gives 588.9, hence 588.
  EXPECT_EQ(portraitWindowSize(900, 24), (Size{490, 872}));
  EXPECT_EQ(portraitWindowSize(1080, 25), (Size{588, 1047}));
  EXPECT_EQ(portraitWindowSize(1080, 0), (Size{603, 1072}));  // no menu bar on X11
}

TEST(PreviewRules, ToolbarBackItemByReceiverKind) {
  using V = std::vector<std::string>;
  struct Case {
    V items;
    uint64_t serverType;
    V expected;
  };
  // Type 1 loses the back item, while types 0 and 2 have it, between pen and delete or at the end
  // after a lone home. An item already in the list keeps its place and is not added twice.
  const std::vector<Case> cases = {
      {{"home", "pen", "delete"}, 0, {"home", "pen", "backToolBar", "delete"}},
      {{"home", "pen", "delete"}, 1, {"home", "pen", "delete"}},
      {{"home"}, 2, {"home", "backToolBar"}},
      {{"backToolBar", "home", "pen"}, 1, {"home", "pen"}},
      {{"backToolBar", "home", "pen"}, 0, {"backToolBar", "home", "pen"}},
  };
  for (const auto& c : cases) EXPECT_EQ(toolbarForServerType(c.items, c.serverType), c.expected);
}

TEST(PreviewRules, ToolbarOutcomeInModeratorMode) {
  EXPECT_EQ(toolbarOutcome(false, 2), ToolbarOutcome::Run);
  EXPECT_EQ(toolbarOutcome(true, 0), ToolbarOutcome::CloseWindow);
  EXPECT_EQ(toolbarOutcome(true, 1), ToolbarOutcome::Run);
  EXPECT_EQ(toolbarOutcome(true, 3), ToolbarOutcome::Run);
  // The same 2 runs when the first argument is false. A number with no rule of its own, such as 7,
  // does nothing rather than run.
  EXPECT_EQ(toolbarOutcome(true, 2), ToolbarOutcome::Warn);
  EXPECT_EQ(toolbarOutcome(true, 7), ToolbarOutcome::Nothing);
}

TEST(PreviewRules, EditingKeysAndTypedText) {
  EXPECT_EQ(receiverKeyCode(EditingKey::Return), 66);
  EXPECT_EQ(receiverKeyCode(EditingKey::Backspace), 67);
  EXPECT_EQ(receiverKeyCode(EditingKey::ForwardDelete), 112);
  EXPECT_EQ(receiverKeyCode(EditingKey::Other), std::nullopt);

  // Lengths count UTF-16 units, not bytes: the two bytes of é count 1, and the four bytes of the
  // emoji count 2 because it needs a surrogate pair.
  EXPECT_EQ(utf16Length("abc"), 3);
  EXPECT_EQ(utf16Length("\xC3\xA9"), 1);          // é
  EXPECT_EQ(utf16Length("\xE4\xB8\xAD"), 1);      // 中
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2);  // an emoji beyond the basic plane
  EXPECT_EQ(splitTypedText("abc"), (std::vector<TypedPiece>{{"abc", 3, false}}));
  // The pair \r\n is one break, and so is a lone \n or \r. The break at the end leaves no empty
  // text piece behind it.
  EXPECT_EQ(splitTypedText("ab\r\ncd\nx\r"), (std::vector<TypedPiece>{{"ab", 2, false},
                                                                      {"", 0, true},
                                                                      {"cd", 2, false},
                                                                      {"", 0, true},
                                                                      {"x", 1, false},
                                                                      {"", 0, true}}));
}

TEST(PreviewRules, AnnotationPointsAndLineWidth) {
  auto topLeft = annotationPoint(0, 0, 400, 700);
  EXPECT_EQ(topLeft.x, 0);
  EXPECT_EQ(topLeft.y, 0);
  auto bottomRight = annotationPoint(400, 700, 400, 700);
  EXPECT_EQ(bottomRight.x, 1280);
  EXPECT_EQ(bottomRight.y, 720);
  EXPECT_DOUBLE_EQ(annotationLineWidth(3, false), 1.6);
  EXPECT_DOUBLE_EQ(annotationLineWidth(3, true), 2.6);
}

TEST(PreviewRules, TouchTexts) {
  EXPECT_EQ(touchText(0, {640, 360}), "MIRRORTOUCHEVENT\r\n0\r\n{640,360}\r\n");
  EXPECT_EQ(longPressText({0, 720}), "SWICHEVENT\r\n1\r\n\r\nTOUCHLOGNPRESS\r\n{0,720}\r\n");
  EXPECT_EQ(portraitPoint(0, 0, 490, 800), (TouchPoint{0, 0}));
  EXPECT_EQ(portraitPoint(490, 800, 490, 800), (TouchPoint{1280, 720}));
  // Worked through: -10 * 1280 / 490 is -26.1, which becomes -26, and 900 * 720 / 800 is 810, past
  // the 720 of the target space.
  EXPECT_EQ(portraitPoint(-10, 900, 490, 800), (TouchPoint{-26, 810}));  // not held to the frame
}

}  // namespace
