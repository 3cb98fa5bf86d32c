// What the update service and its packages bring in: the service's reply to the update query
// (first byte even), read as the controller reads it, and a package archive (first byte odd),
// unpacked as the installer unpacks it. Nothing may crash, and nothing may be written outside
// the destination.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
  // One scratch folder for the run, removed at exit.
  static const struct Scratch {
    fs::path path;
    Scratch() {
      std::string pattern = (fs::temp_directory_path() / "korvia-fuzz-update-XXXXXX").string();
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
