#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/Device.h"
#include "link/store/HistoryDeviceList.h"

namespace korvia::devicelist {

// The receiver's row in the connection history, looked up by address.
using HistoryLookup = std::function<std::optional<krlink::HistoryDeviceList>(const std::string&)>;
// Locale-aware name order: negative, 0 or positive.
using NameCompare = std::function<int(const std::string&, const std::string&)>;

inline constexpr double kRecentSeconds = 86400.0;

// Display order of a discovery result: receivers connected in the last 24 h (newest first),
// then older ones (most connections first), then those never connected, by name. Ties go by
// name. Receivers without a name come after every named one and then go by address, so the
// order is total and the same list always shows the same way; equal keys keep the delivered
// order. A list of 0 or 1 receivers is returned as it came.
std::vector<krlink::DevicePtr> sortedDeviceListForDisplay(
    const std::vector<krlink::DevicePtr>& list, const HistoryLookup& history, double now,
    const NameCompare& compareNames);

// Which page a discovery result leaves on show.
enum class Page { List, IpPin, History, Connected };
struct ResultAction {
  Page show;           // the page that shows afterwards
  bool changePage;     // the content view is replaced (the field cleared, its tip hidden)
  bool stopDiscovery;  // no network: discovery waits for a network change
  bool endConnection;  // no network while connected: the connection ends
};
// status: 0 a list, 1 empty without a network, 2 empty with one. searchViewPending: the welcome
// page handed over and the list has not been shown since.
ResultAction actionForResult(bool empty, int status, Page current, bool hasNetwork,
                             bool searchViewPending);

}  // namespace korvia::devicelist
