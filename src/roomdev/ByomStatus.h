#pragma once

#include <cstdint>

namespace roomdev {

// What a room-device control client reports, passed by value.
struct ByomStatus {
  int32_t controlType = 0;       // 1 protocol A, 2 protocol B
  int32_t allowed = -1;          // -1 not decided (protocol B: camera gone), 0 denied, 1 allowed
  int32_t cameraAvailable = -1;  // -1 unknown (protocol B: camera gone), 0 no, 1 yes
  int32_t connected = -1;        // -1 not yet, 1 connected, 0 the connection attempt failed
  bool operator==(const ByomStatus&) const = default;
};

// The status callback both clients are given: the report and the creator's user pointer.
using ByomStatusCallback = void (*)(ByomStatus status, void* user);

}  // namespace roomdev
