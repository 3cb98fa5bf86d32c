#pragma once

#include <string>
#include <vector>

#include "connect/DeviceInformation.h"
#include "link/store/ConnectByIpDeviceList.h"

namespace korvia::suggestions {

// The typed-address history as suggestions: every row, newest connection first (equal times
// keep the stored order).
std::vector<DeviceInformation> fromHistory(std::vector<krlink::ConnectByIpDeviceList> rows);

// The suggestions whose address starts with the typed text (case-sensitive), in their order.
// An empty text offers all of them.
std::vector<DeviceInformation> matching(const std::vector<DeviceInformation>& items,
                                        const std::string& text);

// A suggestion's line: the address alone when the name is empty or a single space, otherwise
// the address, two spaces and the name in parentheses.
std::string title(const DeviceInformation& item);

}  // namespace korvia::suggestions
