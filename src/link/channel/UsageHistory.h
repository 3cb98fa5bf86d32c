#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace krlink::channel {

// The "time since" shown beside receivers in the history lists: the largest whole unit of
// years, months (30 days), days, hours or minutes, each a localisation key used as a format
// with the count. Less than a minute, or a time in the future, reads as one minute.
struct TimeSince {
  std::string key;
  int64_t count = 0;
  bool operator==(const TimeSince&) const = default;
};
TimeSince timeSince(double secondsAgo);

// Looks a localisation key up and gives its format text (one integer argument).
using LocalizedFormat = std::function<std::string(std::string_view key)>;
// The English formats, used when no table is given.
std::string defaultTimeSinceFormat(std::string_view key);

// The text for a time in seconds since 1970, measured against the scheduler's clock.
std::string usageHistory(double since1970, const LocalizedFormat& lookup = {});

}  // namespace krlink::channel
