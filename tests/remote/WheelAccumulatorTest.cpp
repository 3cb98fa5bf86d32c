/*
 * Checks the small conversions behind remote input with tables of cases: wheel pixels to clicks, a
 * 16-byte record to four fields and back, and Mac key codes to X11 keysyms. Rows do not depend on
 * each other, and each wheel row gets a new accumulator because it carries a remainder between
 * calls. The last test also goes through the process-wide standard defaults, so it puts an
 * in-memory store there first and takes it out again at its end.
 */
#include <gtest/gtest.h>

#include <climits>

#include "cast/remote/RemoteControlRecord.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/input/MacKeyCodeMap.h"
#include "platform/input/WheelAccumulator.h"

#include <X11/keysym.h>

namespace {

TEST(WheelAccumulator, PixelsBecomeClicksWithTheRemainderCarried) {
  struct Case {
    const char* name;
    std::vector<int32_t> pixels;
    std::vector<int32_t> clicks;
    int32_t remainder;
  };
  // Ten pixels make a click and the rest is kept with its sign. For 7, 6, 6, 6, 5 the running sums
  // are 7, 13, 9, 15, 10, so the clicks are 0, 1, 0, 1, 1. After 9, the opposite step -3 discards
  // the 9; -3 and -8 then make -11, one click back with -1 left.
  const std::vector<Case> cases = {
      {"whole clicks", {30, -20}, {3, -2}, 0},
      {"small steps add up", {4, 4, 4, 4, 4}, {0, 0, 1, 0, 1}, 0},
      {"leftover kept", {25}, {2}, 5},
      {"a change of direction starts afresh", {9, -3, -8}, {0, 0, -1}, -1},
      {"absurd amounts are capped", {INT32_MAX, INT32_MIN}, {50, -50}, -9},
      {"inertia steps", {7, 6, 6, 6, 5}, {0, 1, 0, 1, 1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    input::WheelAccumulator a;
    std::vector<int32_t> got;
    for (int32_t p : c.pixels) got.push_back(a.add(p));
    EXPECT_EQ(got, c.clicks);
    EXPECT_EQ(a.remainder(), c.remainder);
  }
}

TEST(RemoteControlRecord, DecodesBigEndianFields) {
  struct Case {
    std::vector<uint8_t> bytes;
    cast::RemoteControlRecord record;
  };
  // Fields are 32 bits wide, highest byte first: 0x15, 0x7C is 21 * 256 + 124 = 5500. The second
  // field is signed, so four 0xFF bytes give -1 there.
  const std::vector<Case> cases = {
      {{0, 0, 0, 9, 0, 0, 0x15, 0x7C, 0, 0, 0, 0, 0, 0, 0, 0}, {9, 5500, 0, 0}},
      {{0, 0, 0, 120, 0, 0, 0x04, 0x4C, 0, 0, 0x2A, 0xF8, 0, 0, 0, 1}, {120, 1100, 11000, 1}},
      {{0, 0, 0, 13, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, {13, -1, 0, 0}},
      {{0x80, 0, 0, 0, 0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF6, 0x12, 0x34, 0x56, 0x78},
       {0x80000000u, INT32_MIN, 0xFFFFFFF6u, 0x12345678u}},
  };
  for (const auto& c : cases) {
    auto r = cast::RemoteControlRecord::decode(std::span<const uint8_t, 16>(c.bytes.data(), 16));
    EXPECT_EQ(r, c.record);
    auto back = r.encode();
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), c.bytes);
  }
  EXPECT_EQ(cast::RemoteControlRecord({110, 0, 0xFFFFFFF6u, 0}).secondOperand(), -10);
  EXPECT_EQ(cast::RemoteControlRecord({0xFFFFFFFFu, 0, 0, 0}).code(), -1);
}

TEST(MacKeyCodeMap, PositionalCodesAndNamedKeys) {
  struct Case {
    uint16_t code;
    std::optional<unsigned long> keysym;
  };
  const std::vector<Case> cases = {
      {0x00, XK_a},           {0x01, XK_s},         {0x0C, XK_q},         {0x12, XK_1},
      {0x1D, XK_0},           {0x24, XK_Return},    {0x30, XK_Tab},       {0x31, XK_space},
      {0x33, XK_BackSpace},   {0x35, XK_Escape},    {0x37, XK_Control_L}, {0x38, XK_Shift_L},
      {0x3A, XK_Alt_L},       {0x3B, XK_Control_L}, {0x75, XK_Delete},    {0x7A, XK_F1},
      {0x7B, XK_Left},        {0x7E, XK_Up},        {0x3F, std::nullopt}, {0x7F, std::nullopt},
      {0xFFC4, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(input::MacKeyCodeMap::keysymFor(c.code), c.keysym);
  }
}

TEST(MacKeyCodeMap, CommandIsControlUnlessTheSettingKeepsSuper) {
  using CommandKey = input::MacKeyCodeMap::CommandKey;
  const struct {
    uint16_t code;
    CommandKey command;
    unsigned long keysym;
  } rows[] = {
      {0x37, CommandKey::Control, XK_Control_L}, {0x36, CommandKey::Control, XK_Control_R},
      {0x37, CommandKey::Super, XK_Super_L},     {0x36, CommandKey::Super, XK_Super_R},
      {0x3B, CommandKey::Super, XK_Control_L},   {0x3E, CommandKey::Control, XK_Control_R},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(input::MacKeyCodeMap::keysymFor(row.code, row.command), row.keysym);
  }
  auto defaults = foundation::UserDefaults::inMemory();
  foundation::UserDefaults::setStandard(defaults);
  // With nothing stored the setting reads as Control. It is looked up again at each call, so the
  // change below shows at once.
  EXPECT_EQ(input::MacKeyCodeMap::commandKeySetting(), CommandKey::Control);
  defaults->setBool(input::MacKeyCodeMap::kCommandAsSuperKey, true);
  EXPECT_EQ(input::MacKeyCodeMap::commandKeySetting(), CommandKey::Super);
  foundation::UserDefaults::setStandard(nullptr);
}

}  // namespace
