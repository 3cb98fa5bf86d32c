/*
 * Keeps the two address tables through plain SQL on the default database. The statements go
 * through one helper that logs a failure and returns no rows, so callers can't tell a failed read
 * from an empty table. The realm_ functions run on the calling thread, while the two record
 * functions queue their read and write as one block on a serial queue, which keeps other queued
 * work from coming between them.
 */
#include "link/store/KRHistoryStore.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "link/store/KRObjectDatabase.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"

namespace krlink {

namespace {

using Row = KRObjectDatabase::Row;

// Guards the pointer below, not the work queued on it.
std::mutex gQueueMutex;
std::shared_ptr<foundation::DispatchQueue> gRealmQueue;

// A cell of another type, such as a null, reads as empty text; the two number readers below give 0
// in that case.
std::string text(const KRObjectDatabase::Value& v) {
  auto* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}
double number(const KRObjectDatabase::Value& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  // Whole numbers may come back as integers, so both numeric types are accepted.
  if (auto* n = std::get_if<int64_t>(&v)) return static_cast<double>(*n);
  return 0;
}
int64_t integer(const KRObjectDatabase::Value& v) {
  if (auto* n = std::get_if<int64_t>(&v)) return *n;
  // Drops the fraction: 2.9 reads as 2.
  if (auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  return 0;
}

double nowSince1970() { return foundation::wallSeconds(); }

// Runs one statement on the default database; failures are logged and the caller goes on, as
// there is nothing better a history list can do.
std::vector<Row> run(std::string_view sql, std::initializer_list<KRObjectDatabase::Value> params) {
  std::vector<Row> rows;
  auto db = KRObjectDatabase::defaultDatabase();
  if (!db) return rows;
  if (auto e = db->execute(sql, params, &rows)) {
    KLOG_ERROR("history store: %s", e->message.c_str());
    // Rows gathered before the failure are dropped, so a partial result never passes for a whole
    // one.
    rows.clear();
  }
  return rows;
}

// Cells are taken by position, so the SELECT lists that feed this must name deviceIp, deviceName,
// timeInterval and connectCount in that order. A change to one needs the same change to the other.
HistoryDeviceList historyRow(const Row& r) {
  return HistoryDeviceList{text(r[0]), text(r[1]), number(r[2]), integer(r[3])};
}
ConnectByIpDeviceList byIpRow(const Row& r) {
  return ConnectByIpDeviceList{text(r[0]), text(r[1]), number(r[2])};
}

}  // namespace

void KRHistoryStore::createRealmQueue() {
  std::lock_guard lock(gQueueMutex);
  // Whoever already holds the earlier queue keeps it alive through the shared pointer, and work on
  // it isn't ordered against work on the new one.
  gRealmQueue = foundation::DispatchQueue::serial("com.KorviaPub.RealmQueue");
}

std::shared_ptr<foundation::DispatchQueue> KRHistoryStore::getRealmQueue() {
  std::lock_guard lock(gQueueMutex);
  if (!gRealmQueue) gRealmQueue = foundation::DispatchQueue::serial("com.KorviaPub.RealmQueue");
  return gRealmQueue;
}

// Replaces the whole row, connectCount included, so a caller that wants to add to the count must
// read the old row first, as recordConnectionEnd does.
void KRHistoryStore::realm_insertOrUpdate(const HistoryDeviceList& row) {
  run("INSERT OR REPLACE INTO HistoryDeviceList (deviceIp, deviceName, timeInterval, connectCount)"
      " VALUES (?, ?, ?, ?)",
      {row.deviceIp, row.deviceName, row.timeInterval, row.connectCount});
}

// The query sets no order, so callers that need one must sort.
std::vector<HistoryDeviceList> KRHistoryStore::realm_selectAll() {
  std::vector<HistoryDeviceList> out;
  for (auto& r : run("SELECT deviceIp, deviceName, timeInterval, connectCount "
                     "FROM HistoryDeviceList",
                     {}))
    out.push_back(historyRow(r));
  return out;
}

std::optional<HistoryDeviceList> KRHistoryStore::realm_selectByIp(std::string_view ip) {
  if (ip.empty()) return std::nullopt;
  auto rows =
      run("SELECT deviceIp, deviceName, timeInterval, connectCount "
          "FROM HistoryDeviceList WHERE deviceIp = ?",
          {std::string(ip)});
  if (rows.empty()) return std::nullopt;
  return historyRow(rows[0]);
}

void KRHistoryStore::realm_deleteByIp(std::string_view ip) {
  run("DELETE FROM HistoryDeviceList WHERE deviceIp = ?", {std::string(ip)});
}

void KRHistoryStore::realm_deleteAll() { run("DELETE FROM HistoryDeviceList", {}); }

void KRHistoryStore::realm_insertOrUpdate_connectByIp(const ConnectByIpDeviceList& row) {
  run("INSERT OR REPLACE INTO ConnectByIpDeviceList (deviceIp, deviceName, timeInterval)"
      " VALUES (?, ?, ?)",
      {row.deviceIp, row.deviceName, row.timeInterval});
}

std::vector<ConnectByIpDeviceList> KRHistoryStore::realm_selectAll_connectByIp() {
  std::vector<ConnectByIpDeviceList> out;
  for (auto& r : run("SELECT deviceIp, deviceName, timeInterval FROM ConnectByIpDeviceList", {}))
    out.push_back(byIpRow(r));
  return out;
}

std::optional<ConnectByIpDeviceList> KRHistoryStore::realm_selectByIp_connectByIp(
    std::string_view ip) {
  if (ip.empty()) return std::nullopt;
  auto rows =
      run("SELECT deviceIp, deviceName, timeInterval FROM ConnectByIpDeviceList "
          "WHERE deviceIp = ?",
          {std::string(ip)});
  if (rows.empty()) return std::nullopt;
  return byIpRow(rows[0]);
}

void KRHistoryStore::realm_deleteByIp_connectByIp(std::string_view ip) {
  run("DELETE FROM ConnectByIpDeviceList WHERE deviceIp = ?", {std::string(ip)});
}

void KRHistoryStore::realm_deleteAll_connectByIp() { run("DELETE FROM ConnectByIpDeviceList", {}); }

void KRHistoryStore::recordConnectionEnd(const std::string& deviceName,
                                         const std::string& deviceIp) {
  // The time is taken here, at the call, so a wait on the queue doesn't shift it. The count of 1
  // stands when no earlier row is found.
  HistoryDeviceList row{deviceIp, deviceName, nowSince1970(), 1};
  getRealmQueue()->async([row]() mutable {
    // Reading and writing in one block keeps counts right when two connections to an address end
    // close together: a stored 3 becomes 4, then 5.
    if (auto old = realm_selectByIp(row.deviceIp)) row.connectCount = old->connectCount + 1;
    realm_insertOrUpdate(row);
  });
}

void KRHistoryStore::recordTypedConnection(const std::string& deviceName,
                                           const std::string& deviceIp) {
  ConnectByIpDeviceList row{deviceIp, deviceName, nowSince1970()};
  // The eviction reads the table on the database queue too, so an upsert still waiting there is
  // counted and the list can't grow past five when addresses are typed in quick succession.
  getRealmQueue()->async([row] {
    auto rows = realm_selectAll_connectByIp();
    // A known address only replaces its own row, so nothing needs to be evicted for it.
    bool present = std::any_of(rows.begin(), rows.end(),
                               [&](const auto& r) { return r.deviceIp == row.deviceIp; });
    if (!present && rows.size() >= kMaxTypedAddresses) {
      // Newest first, which leaves the oldest at the back. With times 50, 40, 30, 20 and 10
      // stored, a sixth address removes the row with 10, and the insert below brings the table
      // back to five.
      std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.timeInterval > b.timeInterval;
      });
      realm_deleteByIp_connectByIp(rows.back().deviceIp);
    }
    realm_insertOrUpdate_connectByIp(row);
  });
}

}  // namespace krlink
