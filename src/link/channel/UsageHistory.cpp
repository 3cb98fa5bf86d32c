/*
 * Turns a moment in the past into a short "time ago" text. The age is reduced to one unit and a
 * count, the unit's key picks a format from the caller's table or the English one, and the count
 * is put into that format by hand rather than by printf.
 */
#include "link/channel/UsageHistory.h"

#include <map>

#include "link/channel/ChannelRules.h"

namespace krlink::channel {

TimeSince timeSince(double secondsAgo) {
  double hours = secondsAgo / 3600.0;
  // Casts cut toward zero and the largest unit above zero wins: 360 days is 0 years, then 12
  // months of 30 days. A negative age fails every test and reaches the last line.
  auto years = static_cast<int64_t>(hours / 24 / 365);
  if (years > 0) return {years == 1 ? "Timestamp_year" : "Timestamp_years", years};
  auto months = static_cast<int64_t>(hours / 24 / 30);
  if (months > 0) return {months == 1 ? "Timestamp_month" : "Timestamp_months", months};
  auto days = static_cast<int64_t>(hours / 24);
  if (days > 0) return {days == 1 ? "Timestamp_day" : "Timestamp_days", days};
  auto wholeHours = static_cast<int64_t>(hours);
  if (wholeHours > 0) return {"Timestamp_hours", wholeHours};
  auto minutes = static_cast<int64_t>(secondsAgo / 60);
  if (minutes > 0) return {"Timestamp_minutes", minutes};
  return {"Timestamp_minute", 1};
}

std::string defaultTimeSinceFormat(std::string_view key) {
  static const std::map<std::string_view, std::string> kEnglish{
      {"Timestamp_year", "%ld year ago"},   {"Timestamp_years", "%ld years ago"},
      {"Timestamp_month", "%ld month ago"}, {"Timestamp_months", "%ld months ago"},
      {"Timestamp_day", "%ld day ago"},     {"Timestamp_days", "%ld days ago"},
      {"Timestamp_hours", "%ld h ago"},     {"Timestamp_minutes", "%ld min ago"},
      {"Timestamp_minute", "%ld min ago"},
  };
  auto it = kEnglish.find(key);
  // An unknown key comes back as its own text.
  return it == kEnglish.end() ? std::string(key) : it->second;
}

std::string usageHistory(double since1970, const LocalizedFormat& lookup) {
  TimeSince t = timeSince(wallSeconds() - since1970);
  std::string format = lookup ? lookup(t.key) : defaultTimeSinceFormat(t.key);
  // Only the first integer conversion (%d, %ld, %lld, %i or %@) is filled, so a bad
  // translation can't read past the one argument.
  for (size_t pos = format.find('%'); pos != std::string::npos; pos = format.find('%', pos + 1)) {
    size_t j = pos + 1;
    while (j < format.size() && format[j] == 'l') ++j;
    if (j < format.size() && (format[j] == 'd' || format[j] == 'i' || format[j] == '@')) {
      // For "%ld days ago" and 3, pos is 0 and j is 2, so three characters give way to "3".
      format.replace(pos, j - pos + 1, std::to_string(t.count));
      break;
    }
  }
  return format;
}

}  // namespace krlink::channel
