#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvia {

// Unpacks a verified update package (a zip archive) into a folder.
class KRUpdateArchive {
 public:
  // Unpacks every entry under destination. Refuses (and leaves what it wrote for the caller to
  // remove) an archive it cannot read, an entry whose name is absolute or climbs out with "..",
  // and symbolic links. Files keep their owner permission bits, never set-id bits. True when
  // everything was written.
  static bool extractZip(const std::filesystem::path& package,
                         const std::filesystem::path& destination, std::string* error = nullptr);
  // Whether an entry name stays inside the destination.
  static bool isSafeEntryName(std::string_view name);
};

}  // namespace korvia
