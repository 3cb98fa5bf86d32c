#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace krlink {

// "aa:bb:cc:dd:ee:ff" (lower case) of the primary interface, or the empty text. The primary
// interface is the first ordinary-class interface (en*, eth*, wl*, by name) that has a non-zero
// hardware address; sysClassNet lets tests point at a fixture tree.
std::string copyPrimaryMacAddress(const std::filesystem::path& sysClassNet = "/sys/class/net");

// Milliseconds of the system's monotonic clock.
uint64_t monotonicMilliseconds();

// A malloc'd, NUL-terminated copy of the bundle identifier; release it with freeCopiedBuffer.
char* copyBundleIdentifier();
void freeCopiedBuffer(void* buffer);

// Stores value big-endian at buffer + offset.
void putUInt32BigEndian(uint8_t* buffer, size_t offset, uint32_t value);

}  // namespace krlink
