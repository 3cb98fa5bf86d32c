/*
 * Packs and clears log folders through KRLogArchive on real temporary folders, then inspects what
 * is left on disk. Archives are read back with libzip into a map of entry name to content, so a
 * test compares whole trees and not just return values. Log lines caught by a temporary sink show
 * the outcomes that the calls report only by logging. The tests share no state: each makes its own
 * folders and removes its sink when the capture goes out of scope.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <mutex>

#include <set>

#include "link/store/KRLogArchive.h"
#include "platform/foundation/Log.h"
#include "support/QuietRegex.h"
#include "support/TempFolder.h"

using krlink::KRLogArchive;
namespace fs = std::filesystem;

namespace {

// The parent folders are made first because an ofstream creates no directories. A file already at
// the path is truncated, which lets a test put a stale file in place.
void touch(const fs::path& p, const std::string& content = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << content;
}

// Lists one level only, so a subfolder appears as a single name and its contents do not. A set
// makes the comparison independent of the order in which the directory is read.
std::set<std::string> folderNames(const fs::path& folder) {
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Entry name -> content, read with libzip's reader.
std::map<std::string, std::string> readArchive(const fs::path& file) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
  // return a map. A failed open still fails the test, even where the caller expects an empty
  // archive.
  EXPECT_NE(z, nullptr) << "open error " << err;
  if (!z) return out;
  zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // The stat size is the unpacked length, so one read fills the buffer. Folder entries have size
    // 0 and come out as empty strings under a name ending in "/".
    std::string data(st.size, '\0');
    if (zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    // The name points into memory owned by the archive, so it is copied into the map before
    // zip_close releases it.
    out[st.name] = data;
  }
  zip_close(z);
  return out;
}

// Collects log messages for as long as it lives. The mutex and the lines are declared before the
// id because registering the sink in the id's initializer may let messages in at once. The
// destructor removes the sink before those members go, and the lock covers messages logged from
// another thread.
struct LogCapture {
  std::mutex mutex;
  std::vector<std::string> lines;
  uint64_t id = foundation::addLogSink([this](const foundation::LogRecord& r) {
    std::lock_guard lock(mutex);
    lines.push_back(r.message);
  });
  ~LogCapture() { foundation::removeLogSink(id); }
  bool contains(const std::string& text) {
    std::lock_guard lock(mutex);
    for (auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace

// The prefix is the application name with its spaces taken out, followed by "ClientLog". The
// patterns want a four-digit year and five two-digit groups, as in 2024-01-02-03-04-05.
TEST(LogArchive, Names) {
  EXPECT_EQ(KRLogArchive::clientLogPrefix("Korvia"), "KorviaClientLog");
  EXPECT_EQ(KRLogArchive::clientLogPrefix("Korvia Air Pro"), "KorviaAirProClientLog");
  auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(std::regex_match(KRLogArchive::clientLogArchiveName(now, "Korvia Air"),
                               std::regex(R"(KorviaAirClientLog-\d{4}(-\d\d){5}\.zip)")));
  EXPECT_TRUE(std::regex_match(KRLogArchive::serverLogArchiveName(now),
                               std::regex(R"(serverlog-\d{4}(-\d\d){5}\.zip)")));

  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 124 and 0 stand for January 2024.
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  // With -1, mktime works out itself whether daylight saving applies. It reads the fields as local
  // time, so the expected text holds in any time zone only if archiveTimestamp writes local time
  // too.
  tm.tm_isdst = -1;
  auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(KRLogArchive::archiveTimestamp(t), "2024-01-02-03-04-05");
}

// Client archives of the named application go in both cases, server archives only when the flag is
// set. Name and ending must both match: serverlog.txt and the client .log file stay although their
// beginnings fit.
TEST(LogArchive, DeletesOldArchivesByFlag) {
  const std::vector<std::string> files = {
      "KorviaAirClientLog-2024-01-01-10-00-00.zip",
      "serverlog-2024-01-01-10-00-00.zip",
      "serverlog.txt",
      "KorviaAirClientLog-2024-01-01-10-00-00.log",
      "Korvia Air ClientLog-old.zip",  // the prefix has no spaces, so this is not ours
      "other.zip",
      "Korvia-2024-01-01-10-00-00.log",
  };
  struct Case {
    bool deleteServerLog;
    std::set<std::string> remaining;
  };
  const std::vector<Case> cases = {
      {false,
       {"serverlog-2024-01-01-10-00-00.zip", "serverlog.txt",
        "KorviaAirClientLog-2024-01-01-10-00-00.log", "Korvia Air ClientLog-old.zip", "other.zip",
        "Korvia-2024-01-01-10-00-00.log", "sub"}},
      {true,
       {"serverlog.txt", "KorviaAirClientLog-2024-01-01-10-00-00.log",
        "Korvia Air ClientLog-old.zip", "other.zip", "Korvia-2024-01-01-10-00-00.log", "sub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deleteServerLog);
    testsupport::TempFolder folder{"zips"};
    for (const auto& f : files) touch(folder.path / f);
    // Only the folder itself is cleaned, not what lies below it.
    touch(folder.path / "sub" / "KorviaAirClientLog-x.zip");
    LogCapture log;
    KRLogArchive::deleteZipFilesInLogDirectory(folder.path, c.deleteServerLog, "Korvia Air");
    EXPECT_EQ(folderNames(folder.path), c.remaining);
    EXPECT_TRUE(fs::exists(folder.path / "sub" / "KorviaAirClientLog-x.zip"));
    // The client archive is deleted in both cases, so this line is expected whatever the flag
    // says.
    EXPECT_TRUE(log.contains("Deleted: "));
  }

  // A folder that cannot be read is reported in the log and must not throw, since an exception
  // would fail the test. The application name is left to its default here.
  LogCapture log;
  KRLogArchive::deleteZipFilesInLogDirectory("/nonexistent/korvia-folder", true);
  EXPECT_TRUE(log.contains("Error reading directory: "));
}

// Folders get entries of their own, so an empty one survives packing. The symbolic link must leave
// no trace, neither as a link nor as the content of its target.
TEST(LogArchive, ZipsEveryFileOfATree) {
  testsupport::TempFolder folder{"tree"};
  touch(folder.path / "Korvia-2024-01-01-10-00-00.log", "first log\n");
  touch(folder.path / "DiagnosticReports" / "crash_report_12.log", "report");
  touch(folder.path / "a" / "b" / "deep.txt", "deep");
  touch(folder.path / "empty.txt", "");
  fs::create_directories(folder.path / "emptydir");
  fs::create_symlink("/etc/passwd", folder.path / "link-out");

  // The archive goes to a second folder, which keeps it out of the tree being packed.
  testsupport::TempFolder out{"out"};
  fs::path archive = out.path / "logs.zip";
  ASSERT_TRUE(KRLogArchive::zipFolderAtPath(folder.path, archive));
  auto entries = readArchive(archive);
  std::map<std::string, std::string> expected = {
      {"Korvia-2024-01-01-10-00-00.log", "first log\n"},
      {"DiagnosticReports/", ""},
      {"DiagnosticReports/crash_report_12.log", "report"},
      {"a/", ""},
      {"a/b/", ""},
      {"a/b/deep.txt", "deep"},
      {"empty.txt", ""},
      {"emptydir/", ""},
  };
  // Comparing whole maps catches surplus entries as well as missing ones, and that is how link-out
  // would be noticed.
  EXPECT_EQ(entries, expected);
}

TEST(LogArchive, ArchiveInsideThePackedFolderNeverPacksItself) {
  testsupport::TempFolder folder{"self"};
  touch(folder.path / "Korvia-1.log", std::string(200000, 'l'));
  fs::path archive = folder.path / "KorviaClientLog-2024-01-01-10-00-00.zip";
  // A stale file already at the destination is replaced, not packed.
  touch(archive, "stale");
  ASSERT_TRUE(KRLogArchive::zipFolderAtPath(folder.path, archive));
  auto entries = readArchive(archive);
  // ASSERT, because the next two lines dereference begin().
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, "Korvia-1.log");
  EXPECT_EQ(entries.begin()->second.size(), 200000u);
  // No temporary file is left behind.
  EXPECT_EQ(folderNames(folder.path),
            (std::set<std::string>{"Korvia-1.log", "KorviaClientLog-2024-01-01-10-00-00.zip"}));

  // Zipping again (the previous archive now sits in the folder) packs the log only once more,
  // not the earlier archive under the same name.
  ASSERT_TRUE(KRLogArchive::zipFolderAtPath(folder.path, archive));
  EXPECT_EQ(readArchive(archive).size(), 1u);
}

TEST(LogArchive, FailuresAndEmptyFolders) {
  testsupport::TempFolder folder{"fail"};
  LogCapture log;
  EXPECT_FALSE(KRLogArchive::zipFolderAtPath(folder.path / "missing", folder.path / "a.zip"));
  EXPECT_TRUE(log.contains("Failed to zip the folder."));
  touch(folder.path / "src" / "f.txt");
  // The folder "no" does not exist, and packing does not create it for the archive but fails.
  EXPECT_FALSE(KRLogArchive::zipFolderAtPath(folder.path / "src", folder.path / "no" / "a.zip"));

  fs::create_directories(folder.path / "empty");
  // An empty folder counts as success. The archive must really be on disk, since readArchive fails
  // the test when it cannot open the file.
  ASSERT_TRUE(KRLogArchive::zipFolderAtPath(folder.path / "empty", folder.path / "e.zip"));
  EXPECT_TRUE(readArchive(folder.path / "e.zip").empty());
  EXPECT_TRUE(log.contains("Folder successfully zipped!"));
}
