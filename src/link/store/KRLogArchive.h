#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"

namespace krlink {

// Naming, clean-up and zipping of log archives for the log exports.
class KRLogArchive {
 public:
  // "%@ClientLog" with the bundle name, every space removed.
  static std::string clientLogPrefix(std::string_view bundleName = defaultBundleName());
  // Local time as "yyyy-MM-dd-HH-mm-ss".
  static std::string archiveTimestamp(foundation::WallTime time);
  // "<prefix>-<timestamp>.zip": the Mac's own logs.
  static std::string clientLogArchiveName(foundation::WallTime time,
                                          std::string_view bundleName = defaultBundleName());
  // "serverlog-<timestamp>.zip": the receiver's log.
  static std::string serverLogArchiveName(foundation::WallTime time);

  // Deletes earlier archives directly in the folder: names ending in ".zip" that contain the
  // client-log prefix, and with isDeleteServerLog also those containing "serverlog". Every
  // deletion and failure is logged; a failure does not stop the others.
  static void deleteZipFilesInLogDirectory(const std::filesystem::path& folder,
                                           bool isDeleteServerLog,
                                           std::string_view bundleName = defaultBundleName());

  // Writes a zip archive of everything under folder (paths relative to it) at destination.
  // The destination itself is never packed, even when it lies inside the folder. True when the
  // archive was written.
  static bool zipFolderAtPath(const std::filesystem::path& folder,
                              const std::filesystem::path& destination);

 private:
  static std::string defaultBundleName() { return foundation::ProcessInfo::bundleName(); }
};

}  // namespace krlink
