/*
 * Names, removes and builds the zip archives made from log folders. The name functions and the
 * clean-up share clientLogPrefix, so a change to the prefix also changes which older archives the
 * clean-up finds. Zipping first lists the folder, then registers each entry with libzip, and the
 * data is read and written only when the archive is closed.
 */
#include "link/store/KRLogArchive.h"

#include <zip.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/foundation/Log.h"

namespace krlink {

namespace fs = std::filesystem;

namespace {

// Drops an unfinished archive without writing it, which covers each early return in
// zipFolderAtPath.
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// An archive without entries: just the end-of-central-directory record.
//  0: "PK\5\6" | 4: disk 0 | 6: cd disk 0 | 8: entries here 0 | 10: entries 0
// 12: cd size 0 | 16: cd offset 0 | 20: comment length 0
bool writeEmptyArchive(const fs::path& destination) {
  // The remaining 18 bytes are zero-initialised, which fills in the other fields of the record.
  static const char kEmpty[22] = {'P', 'K', 5, 6};
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  out.write(kEmpty, sizeof kEmpty);
  return static_cast<bool>(out);
}

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Compares the files themselves, so two spellings of one path match. An error, such as a missing
  // file, counts as different.
  return fs::equivalent(a, b, ec);
}

}  // namespace

std::string KRLogArchive::clientLogPrefix(std::string_view bundleName) {
  std::string prefix(bundleName);
  prefix += "ClientLog";
  // Spaces go after the join, so "My App" gives "MyAppClientLog".
  prefix.erase(std::remove(prefix.begin(), prefix.end(), ' '), prefix.end());
  return prefix;
}

std::string KRLogArchive::archiveTimestamp(foundation::WallTime time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  // Local time, to the second: two archives named within the same second get the same name.
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d-%H-%M-%S", &local);
  return buf;
}

std::string KRLogArchive::clientLogArchiveName(foundation::WallTime time,
                                               std::string_view bundleName) {
  return clientLogPrefix(bundleName) + "-" + archiveTimestamp(time) + ".zip";
}

std::string KRLogArchive::serverLogArchiveName(foundation::WallTime time) {
  return "serverlog-" + archiveTimestamp(time) + ".zip";
}

void KRLogArchive::deleteZipFilesInLogDirectory(const fs::path& folder, bool isDeleteServerLog,
                                                std::string_view bundleName) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    KLOG_ERROR("Error reading directory: %s", ec.message().c_str());
    return;
  }
  // Names are collected before anything is removed, because a directory iterator may or may not
  // notice entries deleted while it runs.
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  const std::string prefix = clientLogPrefix(bundleName);
  for (const auto& name : names) {
    // The prefix may stand anywhere in the name, and the .zip test below keeps the plain log
    // files.
    bool ours = name.find(prefix) != std::string::npos ||
                (isDeleteServerLog && name.find("serverlog") != std::string::npos);
    if (!ours || !endsWith(name, ".zip")) continue;
    fs::path path = folder / name;
    // remove returns false without an error when the file is already gone, hence the two messages.
    if (fs::remove(path, ec)) {
      KLOG_INFO("Deleted: %s", path.c_str());
    } else {
      KLOG_ERROR("Failed to delete %s: %s", path.c_str(),
                 ec ? ec.message().c_str() : "no such file");
    }
  }
}

bool KRLogArchive::zipFolderAtPath(const fs::path& folder, const fs::path& destination) {
  auto fail = [] {
    KLOG_ERROR("Failed to zip the folder.");
    return false;
  };
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail();

  // Take the list of entries before the archive exists, and leave out the archive's own path:
  // a folder zipped into itself would otherwise read the half-written archive.
  struct Entry {
    fs::path path;
    std::string name;
    bool directory;
    // Bytes at listing time, 0 for a directory. An empty file is later added from an empty buffer,
    // since libzip takes a file length of 0 to mean "up to the end".
    uintmax_t size;
  };
  std::vector<Entry> entries;
  // Subfolders that can't be opened are passed over instead of failing the whole archive.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return fail();
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail();
    const auto& entry = *it;
    // Links are not followed, so nothing outside the folder ends up in the archive.
    if (entry.is_symlink(ec)) continue;
    bool directory = entry.is_directory(ec);
    if (!directory && !entry.is_regular_file(ec)) continue;
    if (!directory && sameFile(entry.path(), destination)) continue;
    // Names are relative to the folder with forward slashes, so b.log in subfolder a becomes
    // "a/b.log", and the folder itself becomes "a/".
    std::string name = entry.path().lexically_relative(folder).generic_string();
    if (directory) name += '/';
    entries.push_back({entry.path(), name, directory, directory ? 0 : entry.file_size(ec)});
  }
  // Gives a repeatable order with each directory ahead of its contents, as "a/" sorts before
  // "a/b.log".
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });

  // libzip leaves no file behind when it closes an archive without entries, so the empty one is
  // written by hand.
  if (entries.empty()) {
    if (!writeEmptyArchive(destination)) return fail();
    KLOG_INFO("Folder successfully zipped!");
    return true;
  }

  int error = 0;
  ZipHandle archive(zip_open(destination.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!archive) return fail();
  for (const auto& e : entries) {
    if (e.directory) {
      if (zip_dir_add(archive.get(), e.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) return fail();
      continue;
    }
    // The length is fixed now, so a log file that grows while we pack it is cut at this size
    // rather than failing the archive.
    zip_source_t* source = e.size == 0 ? zip_source_buffer(archive.get(), nullptr, 0, 0)
                                       : zip_source_file(archive.get(), e.path.c_str(), 0,
                                                         static_cast<zip_int64_t>(e.size));
    if (!source) return fail();
    if (zip_file_add(archive.get(), e.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) <
        0) {
      // The archive owns the source only once the add succeeds; until then it must be freed here.
      zip_source_free(source);
      return fail();
    }
  }
  // The files are read and packed here, so they must still exist at this point. On failure the
  // handle stays valid, for the message and for the discard.
  if (zip_close(archive.get()) != 0) {
    KLOG_ERROR("zip: %s", zip_strerror(archive.get()));
    return fail();
  }
  // A successful close has already freed the handle, so the deleter must not see it again.
  archive.release();
  KLOG_INFO("Folder successfully zipped!");
  return true;
}

}  // namespace krlink
