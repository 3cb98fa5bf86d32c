/*
 * Two rules without state of their own: the order in which found receivers are listed, and the
 * page to show after a discovery result. History, clock and name comparison are passed in, so the
 * outcome depends on the arguments alone.
 */
#include "connect/DeviceListRules.h"

#include <algorithm>
#include <map>

namespace korvia::devicelist {

using krlink::DevicePtr;

std::vector<DevicePtr> sortedDeviceListForDisplay(const std::vector<DevicePtr>& list,
                                                  const HistoryLookup& history, double now,
                                                  const NameCompare& compareNames) {
  if (list.size() <= 1) return list;
  std::map<std::string, krlink::HistoryDeviceList> records;
  std::vector<DevicePtr> recent, older, never;
  for (const auto& d : list) {
    std::optional<krlink::HistoryDeviceList> record;
    // Without an address or a lookup there is no record, and the receiver joins those never
    // connected.
    if (d && !d->mHostIp.empty() && history) record = history(d->mHostIp);
    if (!record) {
      never.push_back(d);
      continue;
    }
    // Kept so that the sorts below compare fixed values without asking the history again. An age
    // of 86399 seconds is still recent, exactly 86400 is older, and a time ahead of now counts as
    // recent.
    records[d->mHostIp] = *record;
    (now - record->timeInterval < kRecentSeconds ? recent : older).push_back(d);
  }
  auto byName = [&](const DevicePtr& a, const DevicePtr& b) {
    bool an = a->mDevicename.empty(), bn = b->mDevicename.empty();
    // When just one name is empty, bn is true exactly if a is the named one, which puts a first.
    if (an != bn) return bn;  // named receivers first
    if (an) return a->mHostIp < b->mHostIp;
    return compareNames(a->mDevicename, b->mDevicename) < 0;
  };
  std::stable_sort(recent.begin(), recent.end(), [&](const DevicePtr& a, const DevicePtr& b) {
    double ta = records[a->mHostIp].timeInterval, tb = records[b->mHostIp].timeInterval;
    if (ta != tb) return ta > tb;
    return byName(a, b);
  });
  std::stable_sort(older.begin(), older.end(), [&](const DevicePtr& a, const DevicePtr& b) {
    int64_t ca = records[a->mHostIp].connectCount, cb = records[b->mHostIp].connectCount;
    if (ca != cb) return ca > cb;
    return byName(a, b);
  });
  std::stable_sort(never.begin(), never.end(), byName);
  std::vector<DevicePtr> out;
  out.insert(out.end(), recent.begin(), recent.end());
  out.insert(out.end(), older.begin(), older.end());
  out.insert(out.end(), never.begin(), never.end());
  return out;
}

// The status is not used: an empty result is judged by hasNetwork alone.
ResultAction actionForResult(bool empty, int status, Page current, bool hasNetwork,
                             bool searchViewPending) {
  ResultAction a{current, false, false, false};
  if (!empty) {
    // A list moves the user only from the IP/PIN page or after the welcome page; history and a
    // connected screen stay as they are.
    if (searchViewPending || current == Page::IpPin) {
      a.show = Page::List;
      a.changePage = true;
    }
    return a;
  }
  (void)status;
  if (hasNetwork) {
    // Already on the IP/PIN page nothing is replaced, so text being typed there is not cleared.
    if (current != Page::IpPin) {
      a.show = Page::IpPin;
      a.changePage = true;
    }
    return a;
  }
  a.endConnection = current == Page::Connected;
  a.show = Page::IpPin;
  // Without a network the page is replaced even if the IP/PIN page already shows.
  a.changePage = true;
  a.stopDiscovery = true;
  return a;
}

}  // namespace korvia::devicelist
