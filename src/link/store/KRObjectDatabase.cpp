/*
 * Keeps the device lists in SQLite and hands out one shared connection to them. open() creates the
 * handle and migrate() then brings the tables to the wanted schema; a caller gets an object only
 * when both succeed. All SQL here goes through execute(), which binds values, steps the statement
 * and collects rows, and writeTransaction() groups several such calls. One recursive mutex per
 * object covers the handle, so a transaction body can call execute() on its own thread while other
 * threads wait. A separate mutex guards the process-wide default database.
 */
#include "link/store/KRObjectDatabase.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

namespace krlink {

namespace fs = std::filesystem;
using foundation::Error;

namespace {

std::mutex gDefaultMutex;
std::shared_ptr<KRObjectDatabase> gDefault;

// Finalizes on each way out of execute(); sqlite3_finalize() accepts the null that a failed
// prepare leaves.
struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The tables at the current schema. Older files are brought here by migrate().
constexpr const char* kCreateHistory =
    "CREATE TABLE IF NOT EXISTS HistoryDeviceList ("
    "deviceIp TEXT PRIMARY KEY NOT NULL, "
    "deviceName TEXT NOT NULL DEFAULT '', "
    "timeInterval REAL NOT NULL DEFAULT 0, "
    "connectCount INTEGER NOT NULL DEFAULT 1)";
constexpr const char* kCreateConnectByIp =
    "CREATE TABLE IF NOT EXISTS ConnectByIpDeviceList ("
    "deviceIp TEXT PRIMARY KEY NOT NULL, "
    "deviceName TEXT NOT NULL DEFAULT '', "
    "timeInterval REAL NOT NULL DEFAULT 0)";

}  // namespace

KRObjectDatabase::KRObjectDatabase(fs::path path) : path_(std::move(path)) {}

KRObjectDatabase::~KRObjectDatabase() {
  if (db_) sqlite3_close_v2(db_);
}

// Call this straight after the failure: the next SQLite call on the handle may replace its
// message.
Error KRObjectDatabase::lastError(int code, std::string_view what) const {
  std::string message(what);
  message += ": ";
  message += db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  return Error{kErrorDomain, code, message};
}

std::optional<Error> KRObjectDatabase::openHandle() {
  int rc =
      sqlite3_open_v2(path_.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails. Its message is read first, then it
    // is closed, and db_ goes back to null so that the destructor does not close it again.
    auto error = lastError(rc, "cannot open " + path_.string());
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return error;
  }
  sqlite3_busy_timeout(db_, 5000);
  return std::nullopt;
}

// SQLite reads the file lazily, so a file that is not a database normally shows up in migrate(),
// not in openHandle(). That case gets one second attempt on a fresh file; other failures end at
// once with null and, when asked for, *error.
std::shared_ptr<KRObjectDatabase> KRObjectDatabase::open(const fs::path& file, int schemaVersion,
                                                         Error* error) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<KRObjectDatabase> db(new KRObjectDatabase(file));
    auto failure = db->openHandle();
    if (!failure) failure = db->migrate(schemaVersion);
    if (!failure) return db;
    bool notADatabase = failure->code == SQLITE_NOTADB;
    // Closes the handle, so that this object no longer has the file open when it is renamed.
    db.reset();
    if (notADatabase && attempt == 0) {
      // Keep the unreadable file for inspection rather than deleting the user's data.
      auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
      fs::path aside = file;
      aside += ".unreadable-" + std::to_string(stamp);
      fs::rename(file, aside, ec);
      KLOG_ERROR("object database %s is not readable (%s); moved to %s, starting empty",
                 file.c_str(), failure->message.c_str(), aside.c_str());
      // Retry only after a successful rename; otherwise the second attempt would meet the same
      // unreadable file.
      if (!ec) continue;
    }
    KLOG_ERROR("object database: %s", failure->message.c_str());
    if (error) *error = *failure;
    return nullptr;
  }
  return nullptr;
}

bool KRObjectDatabase::tableExists(const char* table) {
  std::vector<Row> rows;
  execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(table)},
          &rows);
  return !rows.empty();
}

bool KRObjectDatabase::columnExists(const char* table, const char* column) {
  std::vector<Row> rows;
  execute("SELECT 1 FROM pragma_table_info(?) WHERE name = ?",
          {std::string(table), std::string(column)}, &rows);
  return !rows.empty();
}

// A file that was never stamped gives 0, SQLite's default; -1 means the query failed.
int KRObjectDatabase::schemaVersion() {
  std::vector<Row> rows;
  if (execute("PRAGMA user_version", {}, &rows) || rows.empty()) return -1;
  auto* v = std::get_if<int64_t>(&rows[0][0]);
  return v ? static_cast<int>(*v) : -1;
}

// With target 2, a file at version 1 gets connectCount added and set to 1, keeps its timeInterval
// values and is stamped 2. A new file reports 0, has neither table and goes straight to the CREATE
// statements.
std::optional<Error> KRObjectDatabase::migrate(int target) {
  std::lock_guard lock(mutex_);
  std::vector<Row> rows;
  if (auto e = execute("PRAGMA user_version", {}, &rows)) return e;
  int stored = rows.empty() ? 0 : static_cast<int>(std::get<int64_t>(rows[0][0]));
  if (stored >= target) {
    // Same or newer schema: never lower the version a newer build wrote.
    if (auto e = execute(kCreateHistory)) return e;
    return execute(kCreateConnectByIp);
  }
  return writeTransaction([&]() -> std::optional<Error> {
    bool hasHistory = tableExists("HistoryDeviceList");
    bool hasByIp = tableExists("ConnectByIpDeviceList");
    if (hasHistory || hasByIp) std::fprintf(stderr, "Migration running\n");
    // Version 0 stored typed addresses without a time, version 1 history rows without a count.
    if (hasByIp && target >= 1) {
      // ALTER TABLE fails on a column that already exists, hence the check first.
      if (!columnExists("ConnectByIpDeviceList", "timeInterval")) {
        if (auto e = execute("ALTER TABLE ConnectByIpDeviceList "
                             "ADD COLUMN timeInterval REAL NOT NULL DEFAULT 0"))
          return e;
      }
      if (stored == 0) {
        if (auto e = execute("UPDATE ConnectByIpDeviceList SET timeInterval = 0")) return e;
      }
    }
    if (hasHistory && target >= 2) {
      if (!columnExists("HistoryDeviceList", "connectCount")) {
        if (auto e = execute("ALTER TABLE HistoryDeviceList "
                             "ADD COLUMN connectCount INTEGER NOT NULL DEFAULT 1"))
          return e;
      }
      if (stored < 2) {
        if (auto e = execute("UPDATE HistoryDeviceList SET connectCount = 1")) return e;
      }
    }
    // IF NOT EXISTS creates a missing table but adds no columns to an existing one, which is why
    // the ALTER steps are needed.
    if (auto e = execute(kCreateHistory)) return e;
    if (auto e = execute(kCreateConnectByIp)) return e;
    // PRAGMA takes no bound parameters; the version is our own integer.
    return execute("PRAGMA user_version = " + std::to_string(target));
  });
}

// Compiles only the first statement in sql, as the rest is not looked at. Rows are appended as
// they arrive, so those read before a failing step stay in *rows.
std::optional<Error> KRObjectDatabase::execute(std::string_view sql, std::span<const Value> params,
                                               std::vector<Row>* rows) {
  std::lock_guard lock(mutex_);
  if (!db_) return Error{kErrorDomain, SQLITE_MISUSE, "database is not open"};
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return lastError(rc, "prepare");
  for (size_t i = 0; i < params.size(); ++i) {
    int index = static_cast<int>(i + 1);
    const Value& v = params[i];
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(stmt.get(), index);
    } else if (auto* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt.get(), index, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt.get(), index, *d);
    } else {
      const auto& s = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the
      // caller's string.
      rc = sqlite3_bind_text(stmt.get(), index, s.data(), static_cast<int>(s.size()),
                             SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return lastError(rc, "bind");
  }
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    // Without a rows target the loop still steps to the end, so the statement finishes and a late
    // error is seen.
    if (!rows) continue;
    Row row;
    int columns = sqlite3_column_count(stmt.get());
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(stmt.get(), c)) {
        case SQLITE_INTEGER: row.emplace_back(int64_t{sqlite3_column_int64(stmt.get(), c)}); break;
        case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(stmt.get(), c)); break;
        case SQLITE_NULL: row.emplace_back(nullptr); break;
        default: {
          // Blobs land here too and come back as strings. The text is fetched before its length
          // because fetching may convert the value, and the length must be that of the converted
          // form.
          auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), c));
          row.emplace_back(std::string(text ? text : "",
                                       static_cast<size_t>(sqlite3_column_bytes(stmt.get(), c))));
        }
      }
    }
    rows->push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return lastError(rc, "step");
  return std::nullopt;
}

// BEGIN IMMEDIATE takes the write lock up front, so a busy database fails before body has run.
// Holding mutex_ to the end keeps other threads' statements out of the transaction. A nested call
// fails at BEGIN and returns before ROLLBACK, so it does not itself undo the outer transaction.
std::optional<Error> KRObjectDatabase::writeTransaction(
    const std::function<std::optional<Error>()>& body) {
  std::lock_guard lock(mutex_);
  if (auto e = execute("BEGIN IMMEDIATE")) return e;
  auto failure = body();
  if (!failure) failure = execute("COMMIT");
  // A failed COMMIT can leave the transaction open, so it is rolled back as well. The result of
  // ROLLBACK is dropped to give the caller the first error.
  if (failure) execute("ROLLBACK");
  return failure;
}

bool KRObjectDatabase::migrationConfigWithNewVersion(int version, const fs::path& folder) {
  fs::path file = folder / kFileName;
  std::fprintf(stderr, "RealmURL: %s\n", file.c_str());
  auto db = open(file, version);
  // On failure the previous default database stays in place.
  if (!db) return false;
  setDefaultDatabase(std::move(db));
  return true;
}

bool KRObjectDatabase::migrationConfigWithNewVersion(int version) {
  return migrationConfigWithNewVersion(version, foundation::Paths::dataDir());
}

std::shared_ptr<KRObjectDatabase> KRObjectDatabase::defaultDatabase() {
  std::lock_guard lock(gDefaultMutex);
  // Opening under the lock makes threads that race on first use share one object. A failed open
  // leaves gDefault null, so the next call tries again.
  if (!gDefault) gDefault = open(foundation::Paths::dataDir() / kFileName, kCurrentSchemaVersion);
  return gDefault;
}

void KRObjectDatabase::setDefaultDatabase(std::shared_ptr<KRObjectDatabase> database) {
  std::lock_guard lock(gDefaultMutex);
  gDefault = std::move(database);
}

}  // namespace krlink
