/*
 * Exports logs into a zip archive in two ways and reads the archive back to compare its entry
 * names. Each test points KORVIA_HOME at a temporary folder before it asks for a path, fills the
 * folders with small files, starts the export and turns the run loop until the completion callback
 * sets a flag. The old KORVIA_HOME value is put back at the end, because the environment is shared
 * by the whole test process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>

#include <set>

#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "services/KRLogExport.h"
#include "support/QuietRegex.h"
#include "support/TempFolder.h"

using namespace korvia;
namespace fs = std::filesystem;

namespace {
// An archive that cannot be opened yields an empty set, so the comparison in the test fails
// instead of crashing. Names come back as stored, with the closing slash on folders.
std::set<std::string> archiveEntries(const fs::path& file) {
  std::set<std::string> out;
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
    out.insert(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
  zip_close(z);
  return out;
}
}  // namespace

TEST(LogExport, MainMenuExportPacksTheCachesFolderIntoItself) {
  testsupport::TempFolder home{"export-home"};
  // The value is copied into a string because setenv may invalidate the pointer that getenv
  // returned.
  std::string previous = getenv("KORVIA_HOME") ? getenv("KORVIA_HOME") : "";
  setenv("KORVIA_HOME", home.path.c_str(), 1);
  fs::path caches = foundation::Paths::cachesFolder();
  std::ofstream(caches / "crash_report_55.log") << "report";
  std::ofstream(caches / "KorviaClientLog-2020-01-01-00-00-00.zip") << "earlier export";
  std::ofstream(caches / "krConfig.plist") << "config";
  // An earlier version's launch that did not crash left an empty report.
  pid_t gone = fork();
  // The child leaves through _exit, so it runs none of the test program's exit handlers and
  // flushes no inherited buffers. Once waitpid has reaped it, its number names a process that has
  // ended.
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  // Opening and closing the stream is enough to create the empty file. Its name is absent from the
  // expected entries below.
  std::ofstream(caches / ("crash_report_" + std::to_string(gone) + ".log"));

  fs::path revealed;
  bool finished = false;
  bool ok = false;
  fs::path written;
  fs::path archive =
      KRLogExport::getLogsItemClickAction([&](const fs::path& folder) { revealed = folder; },
                                          [&](bool success, const fs::path& path) {
                                            finished = true;
                                            ok = success;
                                            written = path;
                                          });
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return finished; }, foundation::seconds(10)));
  EXPECT_TRUE(ok);
  EXPECT_EQ(written, archive);
  EXPECT_EQ(revealed, caches);
  EXPECT_EQ(archive.parent_path(), caches);
  EXPECT_TRUE(std::regex_match(archive.filename().string(),
                               std::regex(R"(KorviaClientLog-\d{4}(-\d\d){5}\.zip)")));
  EXPECT_FALSE(fs::exists(caches / "KorviaClientLog-2020-01-01-00-00-00.zip"));
  // The archive lies in the folder it packs, yet does not list itself. The DiagnosticReports/
  // entry is there even with nothing in it.
  EXPECT_EQ(archiveEntries(archive),
            (std::set<std::string>{"crash_report_55.log", "krConfig.plist", "DiagnosticReports/"}));
  setenv("KORVIA_HOME", previous.c_str(), 1);
}

// The export the user saves: the log files and the crash reports, at the place the user chose.
TEST(LogExport, ExportToPacksTheLogFilesAndTheCrashReportsWhereTheUserChose) {
  testsupport::TempFolder home{"export-to-home"};
  std::string previous = getenv("KORVIA_HOME") ? getenv("KORVIA_HOME") : "";
  setenv("KORVIA_HOME", home.path.c_str(), 1);
  std::ofstream(foundation::Paths::logsFolder() / "Korvia-2026-12-15-10-00-00.log") << "log";
  std::ofstream(foundation::Paths::cachesFolder() / "crash_report_55.log") << "report";
  fs::path chosen = home.path / "chosen.zip";
  bool finished = false, ok = false;
  KRLogExport::exportTo(chosen, [&](bool success, const fs::path& path) {
    finished = true;
    ok = success && path == chosen;
  });
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return finished; }, foundation::seconds(10)));
  EXPECT_TRUE(ok);
  // Here the log sits at the top and the crash report moves under DiagnosticReports/, whereas the
  // menu export above keeps the report at the top.
  EXPECT_EQ(archiveEntries(chosen),
            (std::set<std::string>{"Korvia-2026-12-15-10-00-00.log", "DiagnosticReports/",
                                   "DiagnosticReports/crash_report_55.log"}));
  setenv("KORVIA_HOME", previous.c_str(), 1);
}
