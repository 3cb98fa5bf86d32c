/*
 * Checks the SQLite-backed history: a table of past connections, a table of typed addresses, both
 * keyed by address, and the opening and migration of the file that holds them.
 * migrationConfigWithNewVersion opens the file and makes it the default database that the static
 * KRHistoryStore calls work on; setDefaultDatabase(nullptr) lets go of it. The realm_ calls can be
 * read back at once, while the record calls go through the store's queue and need a flush first.
 * Raw SQLite helpers write and inspect the file apart from the store.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>

#include "link/store/KRHistoryStore.h"
#include "link/store/KRObjectDatabase.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/TempFolder.h"
#include "support/VirtualTime.h"

using namespace krlink;
namespace fs = std::filesystem;

namespace {

// Raw SQL against a file, independent of the store's own code, to build fixtures and to look
// at what the store left behind.
void rawExec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // The text is copied before SQLite's buffer is freed; on success the pointer stays null.
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  // Asserted last, so that the message and the handle are already released when a failure returns.
  // That return leaves only this helper; the calling test goes on.
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

int rawUserVersion(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
  // Without a row the result is -1, which matches none of the versions the tests expect.
  int version = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return version;
}

// Gives each test a new database in a folder of its own. The folder is a member, so it is removed
// only after TearDown has let go of the database.
class HistoryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs without a
    // database.
    ASSERT_TRUE(KRObjectDatabase::migrationConfigWithNewVersion(2, folder.path));
  }
  void TearDown() override {
    // Queued writes must finish while there is still a default database for them to use.
    flush();
    KRObjectDatabase::setDefaultDatabase(nullptr);
  }
  static void flush() {
    // Waiting for an empty block is enough to wait for the jobs before it, which relies on the
    // queue running them in order.
    KRHistoryStore::getRealmQueue()->sync([] {});
  }
  static std::vector<ConnectByIpDeviceList> typedSorted() {
    auto rows = KRHistoryStore::realm_selectAll_connectByIp();
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.deviceIp < b.deviceIp; });
    return rows;
  }
  testsupport::TempFolder folder{"history"};
};

}  // namespace

TEST_F(HistoryStore, UpsertReplacesTheRowWithTheSameAddress) {
  KRHistoryStore::realm_insertOrUpdate({"10.0.0.5", "Room A", 100.0, 1});
  KRHistoryStore::realm_insertOrUpdate({"10.0.0.6", "Room B", 200.0, 4});
  KRHistoryStore::realm_insertOrUpdate({"10.0.0.5", "Room A2", 300.0, 2});

  auto all = KRHistoryStore::realm_selectAll();
  ASSERT_EQ(all.size(), 2u);
  // The whole row is replaced: the count is the 2 that was passed in, not 1 + 2.
  EXPECT_EQ(KRHistoryStore::realm_selectByIp("10.0.0.5"),
            (HistoryDeviceList{"10.0.0.5", "Room A2", 300.0, 2}));
  EXPECT_EQ(KRHistoryStore::realm_selectByIp("10.0.0.6")->connectCount, 4);
  EXPECT_FALSE(KRHistoryStore::realm_selectByIp("10.0.0.7"));
  EXPECT_FALSE(KRHistoryStore::realm_selectByIp(""));

  KRHistoryStore::realm_insertOrUpdate_connectByIp({"10.0.0.5", "Room A", 1.0});
  KRHistoryStore::realm_insertOrUpdate_connectByIp({"10.0.0.5", "Room Z", 2.0});
  EXPECT_EQ(KRHistoryStore::realm_selectAll_connectByIp(),
            (std::vector<ConnectByIpDeviceList>{{"10.0.0.5", "Room Z", 2.0}}));

  // Addresses are bound, never spliced into the statement.
  const std::string hostile = "1.2.3.4'; DROP TABLE HistoryDeviceList; --";
  KRHistoryStore::realm_insertOrUpdate({hostile, "x", 1.0, 1});
  EXPECT_EQ(KRHistoryStore::realm_selectByIp(hostile)->deviceIp, hostile);
  // The two earlier rows plus this one: the table is still there and the quoted text was stored as
  // a plain address.
  EXPECT_EQ(KRHistoryStore::realm_selectAll().size(), 3u);
}

TEST_F(HistoryStore, DeletesTouchOnlyTheirOwnTable) {
  KRHistoryStore::realm_insertOrUpdate({"10.0.0.5", "A", 1.0, 1});
  KRHistoryStore::realm_insertOrUpdate_connectByIp({"10.0.0.5", "A", 1.0});
  KRHistoryStore::realm_insertOrUpdate_connectByIp({"10.0.0.6", "B", 1.0});

  KRHistoryStore::realm_deleteByIp_connectByIp("10.0.0.6");
  EXPECT_FALSE(KRHistoryStore::realm_selectByIp_connectByIp("10.0.0.6"));
  EXPECT_TRUE(KRHistoryStore::realm_selectByIp_connectByIp("10.0.0.5"));

  KRHistoryStore::realm_deleteAll_connectByIp();
  EXPECT_TRUE(KRHistoryStore::realm_selectAll_connectByIp().empty());
  EXPECT_EQ(KRHistoryStore::realm_selectAll().size(), 1u);

  // Puts a typed row back, so that clearing the history table has something it could wrongly take
  // along.
  KRHistoryStore::realm_insertOrUpdate_connectByIp({"10.0.0.7", "C", 1.0});
  KRHistoryStore::realm_deleteAll();
  EXPECT_TRUE(KRHistoryStore::realm_selectAll().empty());
  EXPECT_EQ(KRHistoryStore::realm_selectAll_connectByIp().size(), 1u);
}

TEST_F(HistoryStore, ConnectCountGrowsWithEachEndedConnection) {
  testsupport::VirtualTime time;
  // Read after the virtual clock is in place, and in seconds, the unit of timeInterval.
  double t0 = std::chrono::duration<double>(foundation::wallNow().time_since_epoch()).count();

  KRHistoryStore::recordConnectionEnd("Room A", "192.168.1.20");
  flush();
  EXPECT_EQ(KRHistoryStore::realm_selectByIp("192.168.1.20")->connectCount, 1);

  time.advanceSeconds(60);
  KRHistoryStore::recordConnectionEnd("Room A", "192.168.1.20");
  time.advanceSeconds(60);
  KRHistoryStore::recordConnectionEnd("Room A renamed", "192.168.1.20");
  KRHistoryStore::recordConnectionEnd("Other", "192.168.1.21");
  flush();

  auto row = KRHistoryStore::realm_selectByIp("192.168.1.20");
  ASSERT_TRUE(row);
  // The second and third ends are queued with no flush between them, so each has to count from the
  // row the one before it left: 1, 2, 3. A count read before queuing could miss the end still
  // waiting.
  EXPECT_EQ(row->connectCount, 3);
  EXPECT_EQ(row->deviceName, "Room A renamed");
  // The row carries the time of the last end, two steps of 60 s after t0.
  EXPECT_NEAR(row->timeInterval, t0 + 120, 0.01);
  EXPECT_EQ(KRHistoryStore::realm_selectByIp("192.168.1.21")->connectCount, 1);
}

TEST_F(HistoryStore, TypedAddressesKeepTheNewestFive) {
  testsupport::VirtualTime time;
  // The rooms are typed 10 s apart, at 0, 10, 20, 30 and 40 s, so it is clear which is the oldest.
  for (int i = 1; i <= 5; ++i) {
    KRHistoryStore::recordTypedConnection("Room " + std::to_string(i),
                                          "10.1.0." + std::to_string(i));
    time.advanceSeconds(10);
  }
  flush();
  ASSERT_EQ(typedSorted().size(), 5u);

  // Re-typing a present address with a full table refreshes it and evicts nothing.
  KRHistoryStore::recordTypedConnection("Room 1 again", "10.1.0.1");
  flush();
  auto rows = typedSorted();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].deviceName, "Room 1 again");
  double refreshed = rows[0].timeInterval;
  // Room 1 was typed again at 50 s and is now newer than Room 5 at 40 s, which leaves Room 2, at
  // 10 s, next to go.
  EXPECT_GT(refreshed, rows[4].timeInterval);

  // A sixth address evicts the oldest, which is now 10.1.0.2.
  time.advanceSeconds(10);
  KRHistoryStore::recordTypedConnection("Room 6", "10.1.0.6");
  flush();
  rows = typedSorted();
  std::vector<std::string> ips;
  for (auto& r : rows) ips.push_back(r.deviceIp);
  EXPECT_EQ(ips,
            (std::vector<std::string>{"10.1.0.1", "10.1.0.3", "10.1.0.4", "10.1.0.5", "10.1.0.6"}));

  // Typed in a burst, before any of them is written, the table still stays at five.
  for (int i = 10; i < 14; ++i)
    KRHistoryStore::recordTypedConnection("Burst", "10.2.0." + std::to_string(i));
  flush();
  // The limit has to be applied as each row is written. If it were checked at typing time, all
  // four could see the same five rows and choose the same one to evict. The four share one clock
  // time, so only the size is checked and not which rows remain.
  EXPECT_EQ(typedSorted().size(), 5u);
}

TEST(ObjectDatabase, MigratesOlderFixturesAndKeepsTheirRows) {
  struct Case {
    const char* name;
    int version;
    std::string schema;
    double expectedTypedTime;  // for the typed row stored with time 55 where the column exists
  };
  // The version number decides, not the columns found. The third file already has every current
  // column, but as version 0 its typed time of 55 becomes 0 and its counts of 9 and 0 become 1.
  // The second file, at version 1, keeps its 55 and only gains the count.
  const std::vector<Case> cases = {
      {"version 0", 0,
       "CREATE TABLE HistoryDeviceList (deviceIp TEXT PRIMARY KEY NOT NULL, deviceName TEXT, "
       "timeInterval REAL);"
       "CREATE TABLE ConnectByIpDeviceList (deviceIp TEXT PRIMARY KEY NOT NULL, deviceName TEXT);"
       "INSERT INTO HistoryDeviceList VALUES ('10.0.0.1', 'Old A', 1000.5);"
       "INSERT INTO HistoryDeviceList VALUES ('10.0.0.2', 'Old B', 2000);"
       "INSERT INTO ConnectByIpDeviceList VALUES ('10.0.0.9', 'Typed');",
       0.0},
      {"version 1", 1,
       "CREATE TABLE HistoryDeviceList (deviceIp TEXT PRIMARY KEY NOT NULL, deviceName TEXT, "
       "timeInterval REAL);"
       "CREATE TABLE ConnectByIpDeviceList (deviceIp TEXT PRIMARY KEY NOT NULL, deviceName TEXT, "
       "timeInterval REAL);"
       "INSERT INTO HistoryDeviceList VALUES ('10.0.0.1', 'Old A', 1000.5);"
       "INSERT INTO HistoryDeviceList VALUES ('10.0.0.2', 'Old B', 2000);"
       "INSERT INTO ConnectByIpDeviceList VALUES ('10.0.0.9', 'Typed', 55);",
       55.0},
      {"version 0 with a stale time", 0,
       "CREATE TABLE HistoryDeviceList (deviceIp TEXT PRIMARY KEY NOT NULL, deviceName TEXT, "
       "timeInterval REAL, connectCount INTEGER);"
       "CREATE TABLE ConnectByIpDeviceList (deviceIp TEXT PRIMARY KEY NOT NULL, deviceName TEXT, "
       "timeInterval REAL);"
       "INSERT INTO HistoryDeviceList VALUES ('10.0.0.1', 'Old A', 1000.5, 9);"
       "INSERT INTO HistoryDeviceList VALUES ('10.0.0.2', 'Old B', 2000, 0);"
       "INSERT INTO ConnectByIpDeviceList VALUES ('10.0.0.9', 'Typed', 55);",
       0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder folder{"migrate"};
    fs::path file = folder.path / KRObjectDatabase::kFileName;
    // The version is set in the same script as the tables, since SQLite gives a new file version 0
    // and the migration goes by this number.
    rawExec(file, c.schema + "PRAGMA user_version = " + std::to_string(c.version) + ";");

    ASSERT_TRUE(KRObjectDatabase::migrationConfigWithNewVersion(2, folder.path));
    auto history = KRHistoryStore::realm_selectAll();
    std::sort(history.begin(), history.end(),
              [](const auto& a, const auto& b) { return a.deviceIp < b.deviceIp; });
    // Names and times come through untouched, and the count is 1 in all three cases, whether the
    // column was absent or held something else.
    EXPECT_EQ(history, (std::vector<HistoryDeviceList>{{"10.0.0.1", "Old A", 1000.5, 1},
                                                       {"10.0.0.2", "Old B", 2000, 1}}));
    EXPECT_EQ(KRHistoryStore::realm_selectAll_connectByIp(),
              (std::vector<ConnectByIpDeviceList>{{"10.0.0.9", "Typed", c.expectedTypedTime}}));
    // New rows work on the migrated tables.
    KRHistoryStore::realm_insertOrUpdate({"10.0.0.3", "New", 3000, 2});
    EXPECT_EQ(KRHistoryStore::realm_selectByIp("10.0.0.3")->connectCount, 2);
    // The store lets go of the file before the raw helper opens it on a connection of its own.
    KRObjectDatabase::setDefaultDatabase(nullptr);
    EXPECT_EQ(rawUserVersion(file), 2);

    // A second launch runs no migration and keeps the counts.
    ASSERT_TRUE(KRObjectDatabase::migrationConfigWithNewVersion(2, folder.path));
    // A migration run again would show here, because it would set the 2 back to 1.
    EXPECT_EQ(KRHistoryStore::realm_selectByIp("10.0.0.3")->connectCount, 2);
    KRObjectDatabase::setDefaultDatabase(nullptr);
  }
}

TEST(ObjectDatabase, FreshNewerAndUnreadableFiles) {
  testsupport::TempFolder folder{"dbfiles"};
  fs::path file = folder.path / KRObjectDatabase::kFileName;

  // A new file starts at the current schema, and rows persist across opens.
  ASSERT_TRUE(KRObjectDatabase::migrationConfigWithNewVersion(2, folder.path));
  KRHistoryStore::realm_insertOrUpdate({"10.0.0.1", "A", 1, 1});
  // Dropping the default database and opening the folder again plays the part of a restart.
  KRObjectDatabase::setDefaultDatabase(nullptr);
  EXPECT_EQ(rawUserVersion(file), 2);
  ASSERT_TRUE(KRObjectDatabase::migrationConfigWithNewVersion(2, folder.path));
  EXPECT_EQ(KRHistoryStore::realm_selectAll().size(), 1u);
  KRObjectDatabase::setDefaultDatabase(nullptr);

  // A file from a newer build keeps its version.
  rawExec(file, "PRAGMA user_version = 3;");
  ASSERT_TRUE(KRObjectDatabase::migrationConfigWithNewVersion(2, folder.path));
  // Version 3 is above the 2 asked for, and the file still opens with its row in place.
  EXPECT_EQ(KRHistoryStore::realm_selectAll().size(), 1u);
  KRObjectDatabase::setDefaultDatabase(nullptr);
  // The number must not be lowered to 2, or a newer build could take the file for an old one and
  // migrate it again.
  EXPECT_EQ(rawUserVersion(file), 3);

  // A file that is not a database is kept aside and a fresh one is used.
  fs::remove(file);
  {
    // The inner block closes the stream, so the bytes are on disk before the store opens the file.
    std::ofstream junk(file);
    // SQLite reads the header only on first use, so opening these bytes can succeed and the error
    // then comes from the first statement.
    junk << std::string(4096, 'x');
  }
  ASSERT_TRUE(KRObjectDatabase::migrationConfigWithNewVersion(2, folder.path));
  EXPECT_TRUE(KRHistoryStore::realm_selectAll().empty());
  KRHistoryStore::realm_insertOrUpdate({"10.0.0.2", "B", 1, 1});
  // The replacement has to be a working database with its tables, not just an empty result.
  EXPECT_EQ(KRHistoryStore::realm_selectAll().size(), 1u);
  KRObjectDatabase::setDefaultDatabase(nullptr);
  int aside = 0;
  for (auto& e : fs::directory_iterator(folder.path))
    if (e.path().filename().string().find(".unreadable-") != std::string::npos) ++aside;
  // Exactly one: the junk file was set aside, and none of the earlier opens in this folder, the
  // version 3 one included, did the same to a good file.
  EXPECT_EQ(aside, 1);
}
