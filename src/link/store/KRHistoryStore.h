#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/store/ConnectByIpDeviceList.h"
#include "link/store/HistoryDeviceList.h"

namespace foundation {
class DispatchQueue;
}

namespace krlink {

// The connection history and the typed-address list, both tables of the default object
// database. Reads may come from any thread; writes are meant to be queued on the database
// queue, which serialises them.
class KRHistoryStore {
 public:
  static constexpr size_t kMaxTypedAddresses = 5;

  // The serial database queue "com.KorviaPub.RealmQueue". create replaces it; get creates it on
  // first use.
  static void createRealmQueue();
  static std::shared_ptr<foundation::DispatchQueue> getRealmQueue();

  // HistoryDeviceList: add, or replace the row with the same deviceIp.
  static void realm_insertOrUpdate(const HistoryDeviceList& row);
  static std::vector<HistoryDeviceList> realm_selectAll();
  // None for the empty text, without touching the database.
  static std::optional<HistoryDeviceList> realm_selectByIp(std::string_view ip);
  static void realm_deleteByIp(std::string_view ip);
  static void realm_deleteAll();

  // ConnectByIpDeviceList, the same operations.
  static void realm_insertOrUpdate_connectByIp(const ConnectByIpDeviceList& row);
  static std::vector<ConnectByIpDeviceList> realm_selectAll_connectByIp();
  static std::optional<ConnectByIpDeviceList> realm_selectByIp_connectByIp(std::string_view ip);
  static void realm_deleteByIp_connectByIp(std::string_view ip);
  static void realm_deleteAll_connectByIp();

  // The connection screens' rules, queued on the database queue.
  // End of a connection: store name and now, with connectCount one more than before (1 when new).
  static void recordConnectionEnd(const std::string& deviceName, const std::string& deviceIp);
  // A connection by typed address or PIN: store name and now; when the table is full and the
  // address is new, the row with the oldest time goes first, so it never holds more than five.
  static void recordTypedConnection(const std::string& deviceName, const std::string& deviceIp);
};

}  // namespace krlink
