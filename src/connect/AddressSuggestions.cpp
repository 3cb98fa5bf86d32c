/*
 * Turns stored connection rows into address suggestions, narrows them by typed text and formats
 * one for display; the functions share no state and return new values.
 */
#include "connect/AddressSuggestions.h"

#include <algorithm>

namespace korvia::suggestions {

std::vector<DeviceInformation> fromHistory(std::vector<krlink::ConnectByIpDeviceList> rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.timeInterval > b.timeInterval; });
  std::vector<DeviceInformation> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.deviceIp, r.deviceName});
  return out;
}

std::vector<DeviceInformation> matching(const std::vector<DeviceInformation>& items,
                                        const std::string& text) {
  std::vector<DeviceInformation> out;
  for (const auto& item : items) {
    // The compared range is clipped to the address's length, so an address shorter than the text
    // never matches: "10.0" fails against "10.0.1".
    if (item.deviceIP.compare(0, text.size(), text) == 0) out.push_back(item);
  }
  return out;
}

std::string title(const DeviceInformation& item) {
  if (item.deviceName.empty() || item.deviceName == " ") return item.deviceIP;
  return item.deviceIP + "  (" + item.deviceName + ")";
}

}  // namespace korvia::suggestions
