/*
 * Independent system helpers: a hardware address lookup in sysfs, a monotonic clock, a C copy of
 * the bundle identifier and a big-endian writer.
 */
#include "link/NetUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "link/NetInterfaces.h"
#include "platform/foundation/ProcessInfo.h"

namespace krlink {

namespace fs = std::filesystem;

std::string copyPrimaryMacAddress(const fs::path& sysClassNet) {
  std::vector<std::string> names;
  std::error_code ec;
  // Passing ec turns a directory that cannot be opened into an empty loop, so the result is the
  // empty text, not an exception.
  for (const auto& entry : fs::directory_iterator(sysClassNet, ec)) {
    std::string name = entry.path().filename().string();
    if (NetInterfaces::classify(name) == InterfaceClass::Ordinary) names.push_back(name);
  }
  // Directory order is unspecified; sorting makes the choice repeatable, with "enp3s0" tried
  // before "wlan0".
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::ifstream in(sysClassNet / name / "address");
    std::string text;
    std::getline(in, text);
    unsigned b[6];
    char tail;
    // Exactly six conversions means six octets and nothing after them. A longer address also fills
    // tail and gives 7; an unreadable file leaves text empty and gives EOF.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5], &tail) != 6) {
      continue;
    }
    if ((b[0] | b[1] | b[2] | b[3] | b[4] | b[5]) == 0) continue;
    char out[32];
    std::snprintf(out, sizeof out, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4],
                  b[5]);
    return out;
  }
  return {};
}

uint64_t monotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

char* copyBundleIdentifier() {
  std::string id = foundation::ProcessInfo::bundleIdentifier();
  auto* out = static_cast<char*>(std::malloc(id.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, id.c_str(), id.size() + 1);
  return out;
}

void freeCopiedBuffer(void* buffer) { std::free(buffer); }

void putUInt32BigEndian(uint8_t* buffer, size_t offset, uint32_t value) {
  // The caller provides four writable bytes at offset; 0x01020304 is stored as 01 02 03 04.
  buffer[offset] = static_cast<uint8_t>(value >> 24);
  buffer[offset + 1] = static_cast<uint8_t>(value >> 16);
  buffer[offset + 2] = static_cast<uint8_t>(value >> 8);
  buffer[offset + 3] = static_cast<uint8_t>(value);
}

}  // namespace krlink
