/*
 * Checks log naming, rolling, pruning and record formatting against real files in temporary
 * folders. KLOG calls name no logger; a test builds a KRFileLogger, logs through the macros and
 * reads the result back from disk. Tests about age or pauses move a virtual clock instead of
 * sleeping, and declare it and the folder ahead of the logger so that the logger is destroyed
 * first. KRLogFileManager is also tested alone, and decides which files the other tests count as
 * logs.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <set>
#include <sstream>

#include "FolderFiles.h"
#include "services/KRFileLogger.h"
#include "services/KRLogFileManager.h"
#include "support/QuietRegex.h"
#include "support/TempFolder.h"
#include "support/VirtualTime.h"

using namespace korvia;
namespace fs = std::filesystem;

namespace {

using testservices::names;
using testservices::readFile;

size_t countLogFiles(const fs::path& folder) {
  size_t n = 0;
  for (auto& name : names(folder)) n += KRLogFileManager(folder, "Korvia").isLogFile(name);
  return n;
}

KRFileLogger::Options optionsFor(const fs::path& folder) {
  KRFileLogger::Options options;
  options.folder = folder;
  options.bundleName = "Korvia";
  return options;
}

}  // namespace

TEST(LogFileManager, NamesAndThePredicate) {
  KRLogFileManager manager("/tmp", "Korvia");
  auto now = std::chrono::system_clock::now();
  std::string name = manager.newLogFileName(now);
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Korvia-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.log)")))
      << name;
  EXPECT_TRUE(manager.isLogFile(name));
  auto created = manager.creationTimeOfLogFile(name);
  ASSERT_TRUE(created);
  // A name holds whole seconds only, so now can be a fraction later than the parsed time:
  // 10:00:00.7 less 10:00:00 is 0.7 s, which duration_cast truncates to 0.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(now - *created).count(), 0);

  // The rule is the bundle name and a dash in front and .log at the end, case-sensitive. What
  // stands between is not checked and may be empty, which is why "Korvia-.log" passes and
  // "Korvia.log" fails.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Korvia-2024-01-01-10-00-00.log", true},
      {"Korvia-anything.log", true},
      {"Korvia-.log", true},
      {"Korvia.log", false},
      {"Korvia-2024-01-01-10-00-00.txt", false},
      {"Korvia-2024-01-01-10-00-00.log.zip", false},
      {"KorviaClientLog-2024-01-01-10-00-00.zip", false},
      {"Other-2024-01-01-10-00-00.log", false},
      {"korvia-2024-01-01-10-00-00.log", false},
      {"crash_report_12.log", false},
  };
  for (const auto& [file, expected] : cases) EXPECT_EQ(manager.isLogFile(file), expected) << file;

  KRLogFileManager spaced("/tmp", "Korvia Air");
  EXPECT_TRUE(spaced.isLogFile("Korvia Air-2024-01-01-10-00-00.log"));
  EXPECT_FALSE(spaced.isLogFile("Korvia-2024-01-01-10-00-00.log"));
}

TEST(FileLogger, EveryLineCarriesLevelFileFunctionAndLine) {
  testsupport::TempFolder folder{"logger"};
  KRFileLogger logger(optionsFor(folder.path));
  // Gives the number of the line right below, so the first KLOG_INFO must stay directly under it
  // or the file and line check fails.
  int line = __LINE__ + 1;
  KLOG_INFO("hello %d from %s", 42, "the test");
  KLOG_ERROR("an error");
  KLOG_WARN("a warning");
  KLOG_DEBUG("a debug line");
  KLOG_VERBOSE("a verbose line");

  // Read while the logger is still open, so records have to reach the file without waiting for its
  // destructor.
  std::string text = readFile(logger.currentLogFilePath());
  EXPECT_NE(text.find("FileLoggerTest.cpp:" + std::to_string(line) +
                      " TestBody: hello 42 from "
                      "the test\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[error]"), std::string::npos);
  EXPECT_NE(text.find("a warning"), std::string::npos);
  EXPECT_NE(text.find("a debug line"), std::string::npos);
  EXPECT_EQ(text.find("a verbose line"), std::string::npos);  // verbose is off in 0xF
}

TEST(FileLogger, RollsDailyOnTheVirtualClockAndKeepsSeven) {
  testsupport::VirtualTime time;
  testsupport::TempFolder folder{"roll"};
  // Files the logger does not own are never rolled or deleted.
  const std::set<std::string> foreign = {"notes.txt", "Other-2020-01-01-00-00-00.log",
                                         "Korvia-2020-01-01-00-00-00.txt"};
  for (const auto& f : foreign) std::ofstream(folder.path / f) << "keep";

  KRFileLogger logger(optionsFor(folder.path));
  KLOG_INFO("day 0");
  fs::path first = logger.currentLogFilePath();
  time.advance(std::chrono::hours(23));
  KLOG_INFO("day 0, later");
  EXPECT_EQ(logger.currentLogFilePath(), first);
  EXPECT_EQ(countLogFiles(folder.path), 1u);

  std::vector<fs::path> files = {first};
  // The first pass makes the first file 47 hours old, and each later one adds a day. The count
  // grows by one per pass up to seven: day 6 makes the seventh file, day 7 removes files[0] and
  // day 8 removes files[1].
  for (int day = 1; day <= 8; ++day) {
    time.advance(std::chrono::hours(24));
    KLOG_INFO("day %d", day);
    files.push_back(logger.currentLogFilePath());
    EXPECT_EQ(countLogFiles(folder.path), std::min<size_t>(day + 1, 7)) << "day " << day;
  }
  EXPECT_EQ(std::set<fs::path>(files.begin(), files.end()).size(), 9u);
  // The eighth and ninth days removed the two oldest files.
  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_FALSE(fs::exists(files[1]));
  for (size_t i = 2; i < files.size(); ++i) EXPECT_TRUE(fs::exists(files[i])) << i;
  EXPECT_NE(readFile(files[8]).find("day 8"), std::string::npos);
  for (const auto& f : foreign) EXPECT_TRUE(fs::exists(folder.path / f)) << f;
}

TEST(FileLogger, RelaunchWithinTheDayKeepsWritingTheSameFile) {
  testsupport::VirtualTime time;
  testsupport::TempFolder folder{"relaunch"};
  fs::path first;
  {
    KRFileLogger logger(optionsFor(folder.path));
    KLOG_INFO("first launch");
    first = logger.currentLogFilePath();
  }
  time.advance(std::chrono::hours(2));
  {
    // A new logger on the same folder has to find the two-hour-old file and append to it;
    // truncating would lose the first launch's line checked below.
    KRFileLogger logger(optionsFor(folder.path));
    KLOG_INFO("second launch");
    EXPECT_EQ(logger.currentLogFilePath(), first);
  }
  std::string text = readFile(first);
  EXPECT_NE(text.find("first launch"), std::string::npos);
  EXPECT_NE(text.find("second launch"), std::string::npos);

  // 2 + 23 hours make the file 25 hours old, past the daily limit, so a fresh logger must not
  // resume it.
  time.advance(std::chrono::hours(23));
  KRFileLogger logger(optionsFor(folder.path));
  KLOG_INFO("a day later");
  EXPECT_NE(logger.currentLogFilePath(), first);
  EXPECT_EQ(countLogFiles(folder.path), 2u);
}

TEST(FileLogger, SizeLimitStartsANewFile) {
  testsupport::VirtualTime time;
  testsupport::TempFolder folder{"size"};
  auto options = optionsFor(folder.path);
  options.rolling.maximumFileSize = 2000;
  KRFileLogger logger(options);
  std::string chunk(300, 'x');
  // Ten records of over 300 bytes exceed 3000 bytes in total, so a 2000-byte limit needs at least
  // two files. The 500 spare bytes below allow for one record that crosses the limit.
  for (int i = 0; i < 10; ++i) {
    KLOG_INFO("%s", chunk.c_str());
    time.advance(std::chrono::seconds(1));  // distinct names
  }
  EXPECT_GE(countLogFiles(folder.path), 2u);
  for (auto& name : names(folder.path)) EXPECT_LT(fs::file_size(folder.path / name), 2000u + 500u);
}

TEST(FileLogger, AnUnusableFolderDropsRecordsAndRecovers) {
  testsupport::VirtualTime time;
  testsupport::TempFolder parent{"unusable"};
  fs::path folder = parent.path / "logs";
  std::ofstream(folder) << "a file where the folder should be";

  testing::internal::CaptureStderr();
  KRFileLogger logger(optionsFor(folder));
  for (int i = 0; i < 20; ++i) KLOG_INFO("lost %d", i);
  std::string console = testing::internal::GetCapturedStderr();
  // One attempt, not one per record.
  size_t attempts = 0;
  for (size_t at = console.find("log file: "); at != std::string::npos;
       at = console.find("log file: ", at + 1))
    ++attempts;
  EXPECT_EQ(attempts, 1u) << console;
  EXPECT_TRUE(logger.currentLogFilePath().empty());

  fs::remove(folder);
  fs::create_directories(folder);
  // The folder is usable now, but the clock has not moved since the failed attempt, so the logger
  // must not try again yet. The 61 seconds below end that pause.
  KLOG_INFO("still within the pause");
  EXPECT_TRUE(logger.currentLogFilePath().empty());
  time.advance(std::chrono::seconds(61));
  KLOG_INFO("back again");
  ASSERT_FALSE(logger.currentLogFilePath().empty());
  EXPECT_NE(readFile(logger.currentLogFilePath()).find("back again"), std::string::npos);
}

TEST(LogFileManager, FilesMadeWithinOneSecondGetNamesOfTheirOwnAndKeepTheirOrder) {
  testsupport::TempFolder folder{"same-second"};
  KRLogFileManager manager(folder.path, "Korvia");
  const auto now = std::chrono::system_clock::now();
  const std::string base = manager.newLogFileName(now);
  const std::string stem = base.substr(0, base.size() - 4);
  std::vector<std::string> made;
  // Each path becomes a file before the next is requested with the same time, so from the second
  // pass on the plain name is taken and a number is needed.
  for (int i = 0; i < 12; ++i) {
    fs::path path = manager.newLogFilePath(now);
    std::ofstream(path) << i;
    made.push_back(path.filename().string());
  }
  EXPECT_EQ(made[0], base);
  EXPECT_EQ(made[1], stem + "-1.log");
  EXPECT_EQ(made[11], stem + "-11.log");
  EXPECT_EQ(manager.creationTimeOfLogFile(made[11]), manager.creationTimeOfLogFile(base));
  // Newest first: "-11" before "-10" before "-9" ... before the plain name.
  auto sorted = manager.sortedLogFilePaths();
  ASSERT_EQ(sorted.size(), 12u);
  // The suffixes must be compared as numbers: as text "-9" would sort after "-11". made is oldest
  // first, hence 11 - i, with made[11] at the front.
  for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i].filename(), made[11 - i]) << i;
  // The argument is how many files to keep and the result how many were removed: 12 - 3 = 9.
  EXPECT_EQ(manager.deleteOldLogFiles(3), 9u);
  EXPECT_EQ(names(folder.path), (std::set<std::string>{made[9], made[10], made[11]}));
  // Names that only look like a later file of a second are no such file.
  for (const char* name : {"Korvia-2024-01-01-10-00-00-.log", "Korvia-2024-01-01-10-00-00-01.log",
                           "Korvia-2024-01-01-10-00-00-x.log"}) {
    EXPECT_FALSE(manager.creationTimeOfLogFile(name)) << name;
  }
}

TEST(FileLogger, SizeLimitHoldsWhenFilesRollWithinOneSecond) {
  testsupport::VirtualTime time;  // the clock stands still: every roll is in the same second
  testsupport::TempFolder folder{"size-second"};
  auto options = optionsFor(folder.path);
  options.rolling.maximumFileSize = 2000;
  options.rolling.maximumNumberOfLogFiles = 3;
  KRFileLogger logger(options);
  const std::string chunk(300, 'x');
  // 200 records of over 300 bytes make more than 60000 bytes, so files under 2500 bytes mean at
  // least 25 of them, with early names deleted along the way. Reusing a freed name, such as the
  // plain one, would make the current file sort as the oldest and break the check on front().
  for (int i = 0; i < 200; ++i) KLOG_INFO("%d %s", i, chunk.c_str());
  EXPECT_EQ(countLogFiles(folder.path), 3u);
  uintmax_t total = 0;
  for (auto& name : names(folder.path)) {
    const auto size = fs::file_size(folder.path / name);
    EXPECT_LT(size, 2000u + 500u) << name;
    total += size;
  }
  EXPECT_LT(total, 3 * (2000u + 500u));
  // The file written last is the newest one kept, and holds the last line.
  EXPECT_EQ(KRLogFileManager(folder.path, "Korvia").sortedLogFilePaths().front(),
            logger.currentLogFilePath());
  EXPECT_NE(readFile(logger.currentLogFilePath()).find("199 xxx"), std::string::npos);
}

TEST(FileLogger, ARecordIsOneLineOfPlainTextAndOfBoundedLength) {
  testsupport::TempFolder folder{"plain"};
  KRFileLogger logger(optionsFor(folder.path));
  // Written raw, the line break would start a second line that looks like a record of its own, and
  // the escape byte would reach a terminal. Both have to appear as visible text.
  KLOG_WARN("peer said: %s", "ok\r\n2024-01-01 00:00:00.000 +0000 [error] forged\x1b[2J");
  const std::string huge(1 << 20, 'y');
  KLOG_INFO("long: %s", huge.c_str());
  KLOG_INFO("after");

  const std::string text = readFile(logger.currentLogFilePath());
  std::vector<std::string> lines;
  // Collects only text ended by a line feed, so an unterminated last record would be missing from
  // the count.
  for (size_t start = 0, lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(text.substr(start, lf - start));
  }
  ASSERT_EQ(lines.size(), 3u) << text.substr(0, 2000);
  EXPECT_NE(
      lines[0].find("peer said: ok\\r\\n2024-01-01 00:00:00.000 +0000 [error] forged\\x1b[2J"),
      std::string::npos)
      << lines[0];
  // The allowance of 300 covers the line's prefix and the length note. That note gives the
  // message's full size: 6 bytes of "long: " plus 1048576 make 1048582.
  EXPECT_LT(lines[1].size(), KRFileLogger::kMaxRecordBytes + 300);
  EXPECT_NE(lines[1].find("... (1048582 bytes)"), std::string::npos);
  EXPECT_NE(lines[2].find("after"), std::string::npos);
}
