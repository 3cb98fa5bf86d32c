// What the update service and its packages bring in: the service's reply to the update query
// (first byte even), read as the controller reads it, and a package archive (first byte odd),
// unpacked as the installer unpacks it. Nothing may crash, and nothing may be written outside
// the destination.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>
#include <nlohmann/json.hpp>

#include "platform/fuzz/LongInputs.h"
#include "services/KRUpdateArchive.h"
#include "services/UpdateController.h"

namespace {

namespace fs = std::filesystem;

void reply(const std::string& body) {
  std::string error;
  auto json = korvia::UpdateController::readReply(body, error);
  if (!json) return;
  for (int type : {0, 1}) {
    auto action = korvia::UpdateController::actionForReply(*json, type, "DefaultUpdateLog");
    // No package address, no dialog offering an update.
    if (!action.packageUrl && action.notification && *action.notification != "noNeedUpdate") {
      __builtin_trap();
    }
    if (action.packageUrl &&
        action.packageUrl->find_first_of(" \"<>\\^`{|}") != std::string::npos) {
      __builtin_trap();
    }
  }
}

// A package is unpacked only once its signature is verified, so what it expands to is the
// publisher's word; but any bytes here may expand a megabyte a thousandfold, or into thousands
// of folders or folders hundreds deep (each one made and removed by a path walked from the top),
// and writing that out takes minutes while telling nothing more about the rules each entry is
// held to. So an archive of more than kMaxEntries entries, with a name kMaxFolders folders deep
// or more, or whose entries expand to more than kMaxExpanded bytes in all, is read only as far as
// that and not unpacked.
constexpr zip_int64_t kMaxEntries = 256;
constexpr size_t kMaxFolders = 32;
constexpr uint64_t kMaxExpanded = 16 << 20;

bool withinUnpackLimits(const fs::path& file) {
  int code = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) return true;  // refused at once by the unpacking too
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  bool within = count <= kMaxEntries;
  std::vector<char> buffer(1 << 16);
  uint64_t expanded = 0;
  for (zip_int64_t i = 0; within && i < count; ++i) {
    if (const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW)) {
      const std::string_view path(name);
      within = size_t(std::count(path.begin(), path.end(), '/')) < kMaxFolders;
    }
    zip_file_t* entry = within ? zip_fopen_index(archive, zip_uint64_t(i), 0) : nullptr;
    if (!entry) continue;
    for (zip_int64_t n; within && (n = zip_fread(entry, buffer.data(), buffer.size())) > 0;) {
      expanded += uint64_t(n);
      within = expanded <= kMaxExpanded;
    }
    zip_fclose(entry);
  }
  zip_discard(archive);
  return within;
}

// Everything under `root` besides `destination` and the package must not exist.
void onlyUnder(const fs::path& root, const fs::path& package, const fs::path& destination) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (entry.path() != package && entry.path() != destination) __builtin_trap();
  }
  for (auto it = fs::recursive_directory_iterator(destination, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_symlink()) __builtin_trap();
  }
}

void package(const uint8_t* data, size_t size) {
  // One scratch folder for the run, removed at exit; in memory where there is a place for it,
  // as the fuzzer writes and removes files hundreds of times a second.
  static const struct Scratch {
    fs::path path;
    Scratch() {
      std::error_code ec;
      const fs::path shm = "/dev/shm";
      const fs::path base = fs::is_directory(shm, ec) ? shm : fs::temp_directory_path();
      std::string pattern = (base / "korvia-fuzz-update-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) std::abort();
      path = pattern;
    }
    ~Scratch() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } scratch;
  const fs::path& root = scratch.path;
  const fs::path file = root / "package.zip";
  const fs::path destination = root / "unpacked";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (!withinUnpackLimits(file)) return;
  std::string error;
  (void)korvia::KRUpdateArchive::extractZip(file, destination, &error);
  onlyUnder(root, file, destination);
  std::error_code ec;
  fs::remove_all(destination, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    reply(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    package(data + 1, size - 1);
  }
  return 0;
}
