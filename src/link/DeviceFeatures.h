#pragma once

#include <cstdint>

#include "link/Device.h"

namespace krlink {

// The receiver's feature word, from the discovery reply and again from the server information.
namespace DeviceFeatures {
inline constexpr int64_t kMirrorSupported = 1LL << 0;
inline constexpr int64_t kPasswordRequired = 1LL << 6;
inline constexpr int64_t kProfessional = 1LL << 8;  // clear: a TV receiver, which is refused
inline constexpr int64_t kWindowsReceiver = 1LL << 9;
inline constexpr int64_t kModerator = 1LL << 20;  // JSON control channel on kModeratorPort
inline constexpr int64_t kStreamPreview = 1LL << 21;

inline constexpr int64_t kModeratorPort = 57395;

inline bool has(int64_t features, int64_t bit) { return (features & bit) != 0; }

// Decodes the feature word into the receiver's flags when a connection is made. The mirroring
// flag is only ever raised here (a word of 0 means "unknown" and leaves it alone), and the
// control-channel port is only set, never cleared.
void applyAtConnect(Device& device, int64_t features);
}  // namespace DeviceFeatures

}  // namespace krlink
