/*
 * Converts each microphone packet and passes the result on to the UDP client. Packets are dropped
 * until reInitResampleHandle has been called with type 1 or 2, because no converter exists before
 * that. The type selects both the converter's input rate and the resample call, so the two have to
 * stay in step.
 */
#include "roomdev/BYOMAudioManager.h"

#include "platform/foundation/Log.h"

namespace roomdev {

BYOMAudioManager::BYOMAudioManager(std::string host, uint16_t port)
    : byomAudioUdpClient_(std::move(host), port) {}

std::unique_ptr<cast::KRAudioResampleHandle> BYOMAudioManager::makeHandle(long controlType) const {
  auto handle = std::make_unique<cast::KRAudioResampleHandle>();
  const double inputRate = controlType == 1 ? 44100 : 22050;
  handle->initWithInputSampleRate(inputRate, 1, 16, 1, 44100, 2, 32, 2);
  return handle;
}

void BYOMAudioManager::reInitResampleHandle(long controlType) {
  // The type is stored even when no converter is made for it: after 2 and then 5, handleType_ is
  // still 2 and packets keep taking the type 2 path.
  currentControlType_ = controlType;
  if (controlType != 1 && controlType != 2) return;
  byomAudioResampleHandle_ = makeHandle(controlType);
  handleType_ = controlType;
}

void BYOMAudioManager::sendAudioDataToDriver(std::span<const uint8_t> data) {
  if (!byomAudioResampleHandle_) return;
  // A converter kept from an earlier stream goes on with the type it was made for.
  const long type =
      (currentControlType_ == 1 || currentControlType_ == 2) ? currentControlType_ : handleType_;
  std::optional<std::vector<uint8_t>> converted;
  if (type == 1) {
    converted = byomAudioResampleHandle_->resamplePCMData1(data);
  } else if (type == 2) {
    // Under protocol B every packet is converted on its own.
    byomAudioResampleHandle_ = makeHandle(2);
    converted = byomAudioResampleHandle_->resamplePCMData2(data);
  } else {
    return;
  }
  if (!converted || converted->empty()) return;
  // Counts only packets that gave output, so the line appears at the 501st, the 1002nd and so on.
  if (++calls_ % 501 == 0) {
    KLOG_INFO("after process buffer len = %ld +++++++++++++++++++",
              static_cast<long>(converted->size()));
  }
  byomAudioUdpClient_.sendData(*converted);
}

}  // namespace roomdev
