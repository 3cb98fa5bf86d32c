/*
 * Unpacks a zip package into a folder with libzip, one entry at a time in archive order. A name is
 * checked before a path is built from it, then symbolic links are refused, then the folder or file
 * is written. The first problem ends the run through fail, which fills the caller's text if there
 * is one.
 */
#include "services/KRUpdateArchive.h"

#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <memory>
#include <vector>

namespace korvia {

namespace fs = std::filesystem;

namespace {
// zip_discard closes the archive without writing anything back, which fits a handle opened
// read-only.
struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}
}  // namespace

bool KRUpdateArchive::isSafeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) {
    return false;
  }
  // Whole path components are compared, so "a/../b" is refused while "a..b" passes. For "a/" the
  // last round starts at pos 2, equal to the size, where substr still gives an empty component.
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    if (name.substr(pos, slash - pos) == "..") return false;
    pos = slash + 1;
  }
  return true;
}

bool KRUpdateArchive::extractZip(const fs::path& package, const fs::path& destination,
                                 std::string* error) {
  int code = 0;
  std::unique_ptr<zip_t, ZipClose> archive(
      zip_open(package.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) return fail(error, "not a readable zip archive");
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(error, "cannot create the destination");
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = zip_uint64_t(i);
    const char* rawName = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (!rawName) return fail(error, "unreadable entry name");
    std::string name = rawName;
    if (!isSafeEntryName(name)) return fail(error, "entry outside the destination: " + name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes);
    // Unix archivers keep the file mode in the upper 16 bits: 0x81ED0000 gives octal 100755, a
    // regular file its owner may run. Entries from other systems get mode 0 and end as 0644. Links
    // are refused because a later entry could be written through one to a place outside
    // destination.
    mode_t mode = opsys == ZIP_OPSYS_UNIX ? mode_t(attributes >> 16) : 0;
    if (opsys == ZIP_OPSYS_UNIX && S_ISLNK(mode)) return fail(error, "symbolic link: " + name);
    fs::path target = destination / fs::path(name).relative_path();
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) return fail(error, "cannot create " + name);
      continue;
    }
    // A file may come before its folder's entry, or have none at all.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(error, "cannot create the folder of " + name);
    std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(archive.get(), index, 0));
    if (!in) return fail(error, "cannot read " + name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return fail(error, "cannot write " + name);
    for (;;) {
      zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      if (n < 0) return fail(error, "damaged entry " + name);  // CRC or data error
      if (n == 0) break;
      out.write(buffer.data(), std::streamsize(n));
    }
    // Closing flushes what the stream still buffers, so a full disk may show only in the test
    // after it.
    out.close();
    if (!out) return fail(error, "cannot write " + name);
    // Permission bits only: 0755 for executables, 0644 otherwise.
    bool executable = (mode & S_IXUSR) != 0;
    fs::permissions(target, executable ? fs::perms(0755) : fs::perms(0644),
                    fs::perm_options::replace, ec);
  }
  return true;
}

}  // namespace korvia
