#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "preview/KRReverseCastHandle.h"
#include "preview/KRReverseCastManager.h"
#include "services/castrxhost/KRHostPreviewDecoder.h"

namespace preview {

// The reverse-cast preview (receiver on another network): after "TVMirrorStartV2" the Mac
// connects to the receiver's port 51035 and feeds the screen packets read there to the preview
// decoder, as if they had come through the stream receiver library. Main queue.
class KRReverseCastServer : public KRReverseCastHandleDelegate {
 public:
  static constexpr const char* kErrorDomain = "com.korvia.ReverseCastServerErrorDomain";

  // The decoder is not owned and must outlive the server.
  explicit KRReverseCastServer(shell::KRHostPreviewDecoder* decoder,
                               uint16_t port = KRReverseCastManager::kDefaultPort);
  ~KRReverseCastServer() override;
  KRReverseCastServer(const KRReverseCastServer&) = delete;
  KRReverseCastServer& operator=(const KRReverseCastServer&) = delete;

  // True once the connection attempt is under way (also when it could not even start, which
  // is only logged); false with error 1001 for an empty address. A running reverse cast is
  // stopped first.
  bool startReceiveMirror(const std::string& ip, std::optional<foundation::Error>* error);
  bool stopReceiveMirror();

  bool isRunning() const { return reverseManager_ != nullptr; }
  KRReverseCastHandle* handle() const { return reverseHandle_.get(); }

 private:
  void reverseCastHandleDidReceiveVideoData(KRReverseCastHandle& handle, const std::string& ip,
                                            std::span<const uint8_t> data, int16_t type) override;
  void reverseCastHandleDidReceiveAudioData(KRReverseCastHandle& handle, const std::string& ip,
                                            std::span<const uint8_t> data,
                                            int32_t audioType) override;

  shell::KRHostPreviewDecoder* h264Decoder_;
  uint16_t port_;
  std::unique_ptr<KRReverseCastHandle> reverseHandle_;
  std::unique_ptr<KRReverseCastManager> reverseManager_;
};

}  // namespace preview
