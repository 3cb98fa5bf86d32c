#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Clock.h"

namespace korvia {

// Names the rolling log files and finds them again: "<bundle name>-yyyy-MM-dd-HH-mm-ss.log",
// the time being the file's creation in local time. A second file made within the same second
// (a flood fills one to its size limit that fast) is "<bundle name>-yyyy-MM-dd-HH-mm-ss-N.log",
// N counting up from 1, so a roll never reopens the file it leaves. Files of any other name in
// the folder are neither rolled nor deleted.
class KRLogFileManager {
 public:
  // An empty bundle name means the program's own.
  explicit KRLogFileManager(std::filesystem::path logsDirectory, std::string bundleName = {});

  const std::filesystem::path& logsDirectory() const { return logsDirectory_; }
  std::string newLogFileName(foundation::WallTime creation) const;
  // Where a file created now goes: the folder and newLogFileName, or, when a file of that
  // second is there already, the same name with "-N" one past the highest of the second.
  std::filesystem::path newLogFilePath(foundation::WallTime creation) const;
  // True when the name begins with the bundle name and "-" and ends with ".log".
  bool isLogFile(std::string_view fileName) const;
  // The creation time written in a log file's name, when it holds one.
  std::optional<foundation::WallTime> creationTimeOfLogFile(std::string_view fileName) const;
  // The log files in the folder, newest first (by the time in the name and then its "-N", else
  // the file's date).
  std::vector<std::filesystem::path> sortedLogFilePaths() const;
  // Deletes the oldest log files until at most keep remain; returns how many went.
  size_t deleteOldLogFiles(size_t keep) const;

 private:
  struct NameParts {
    foundation::WallTime created;
    unsigned sequence = 0;  // the "-N" of a later file of the same second
  };
  std::optional<NameParts> partsOfLogFile(std::string_view fileName) const;

  std::filesystem::path logsDirectory_;
  std::string bundleName_;
};

}  // namespace korvia
