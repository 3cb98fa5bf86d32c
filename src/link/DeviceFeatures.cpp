/*
 * Translates a feature word into the flags of a receiver's record.
 */
#include "link/DeviceFeatures.h"

namespace krlink::DeviceFeatures {

void applyAtConnect(Device& device, int64_t features) {
  device.mServer_features = features;
  // For example, 0x100 sets isPro and, with bit 0 clear, raises unnSupportMirror; a negative word
  // is treated like 0 here.
  if (features > 0 && !device.unnSupportMirror) {
    device.unnSupportMirror = !has(features, kMirrorSupported);
  }
  device.isPro = has(features, kProfessional);
  device.serverType = has(features, kWindowsReceiver) ? 1 : 0;
  device.haveHostModel = has(features, kModerator);
  if (device.haveHostModel) device.heart_beatPort = kModeratorPort;
  device.tvmirIsSream = has(features, kStreamPreview);
}

}  // namespace krlink::DeviceFeatures
