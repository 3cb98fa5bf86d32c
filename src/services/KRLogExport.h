#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace korvia {

// The main menu's log export: gathers crash reports into the report folder and packs that
// folder into "<bundle>ClientLog-yyyy-MM-dd-HH-mm-ss.zip" inside it.
class KRLogExport {
 public:
  // Shows a folder to the user (the shell opens a file-manager window); may be empty.
  using RevealFolder = std::function<void(const std::filesystem::path& folder)>;
  // Runs on the main queue once the archive is written or has failed.
  using Completion = std::function<void(bool ok, const std::filesystem::path& archive)>;

  // The main menu's Log item: collects reports into the caches folder, deletes earlier client
  // archives there, then createZipLog on it. Returns the archive path being written.
  static std::filesystem::path getLogsItemClickAction(const RevealFolder& reveal = {},
                                                      Completion done = {});
  // Reveals the folder, zips it on a background queue into the archive named for now, and
  // reports the result on the main queue (console line and done).
  static std::filesystem::path createZipLog(const std::filesystem::path& folder,
                                            const RevealFolder& reveal = {}, Completion done = {});
  // The export the user asked for from the menu or the settings popover: copies the crash
  // reports into the log folder, then packs the log folder into the archive the user chose on
  // a background queue; done runs on the main queue.
  static void exportTo(const std::filesystem::path& archive, Completion done);
  // The name the program runs under, as reports of the system are named after it.
  static std::string executableName();
};

}  // namespace korvia
