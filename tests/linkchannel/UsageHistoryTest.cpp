/*
 * Checks how an age in seconds turns into a text key with a count, and how that pair is then
 * filled into a localised text, with the built-in texts or a caller's table.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/channel/ChannelRules.h"
#include "link/channel/UsageHistory.h"
#include "support/VirtualTime.h"

using krlink::channel::TimeSince;

namespace {

// The rows sit at the edges of the units. Counts round down: 3599 s is still 59 minutes, and 364
// days are 12 months of 30 days. An age below a minute, even a negative one, gives one minute.
TEST(UsageHistory, LargestWholeUnitTable) {
  constexpr double kDay = 86400;
  const struct {
    double ago;
    TimeSince expected;
  } rows[] = {
      {0, {"Timestamp_minute", 1}},           {59, {"Timestamp_minute", 1}},
      {60, {"Timestamp_minutes", 1}},         {3599, {"Timestamp_minutes", 59}},
      {3600, {"Timestamp_hours", 1}},         {kDay - 1, {"Timestamp_hours", 23}},
      {kDay, {"Timestamp_day", 1}},           {2 * kDay, {"Timestamp_days", 2}},
      {29 * kDay, {"Timestamp_days", 29}},    {30 * kDay, {"Timestamp_month", 1}},
      {364 * kDay, {"Timestamp_months", 12}}, {365 * kDay, {"Timestamp_year", 1}},
      {800 * kDay, {"Timestamp_years", 2}},   {-500, {"Timestamp_minute", 1}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(krlink::channel::timeSince(row.ago), row.expected) << row.ago;
}

// A time in the future reads as one minute ago.
TEST(UsageHistory, FormatsTheLocalisedTextWithTheCount) {
  testsupport::VirtualTime time;
  double now = krlink::channel::wallSeconds();
  EXPECT_EQ(krlink::channel::usageHistory(now - 7200), "2 h ago");
  EXPECT_EQ(krlink::channel::usageHistory(now + 100), "1 min ago");
  auto table = [](std::string_view key) -> std::string {
    if (key == "Timestamp_days") return "vor %ld Tagen";
    return "%d %@ %d";  // only the first conversion is filled
  };
  EXPECT_EQ(krlink::channel::usageHistory(now - 3 * 86400, table), "vor 3 Tagen");
  EXPECT_EQ(krlink::channel::usageHistory(now - 120, table), "2 %@ %d");
}

}  // namespace
