/*
 * Runs one reverse cast at a time. Starting one builds a handle that reports back to the server
 * and a manager that points at that handle, then asks the manager to connect. Video the handle
 * delivers goes on to the preview decoder with a flag drawn from its type. A new start and the
 * destructor both end a running cast through stopReceiveMirror().
 */
#include "preview/KRReverseCastServer.h"

#include "platform/foundation/Log.h"

namespace preview {

KRReverseCastServer::KRReverseCastServer(shell::KRHostPreviewDecoder* decoder, uint16_t port)
    : h264Decoder_(decoder), port_(port) {}

KRReverseCastServer::~KRReverseCastServer() {
  if (reverseManager_ || reverseHandle_) stopReceiveMirror();
}

bool KRReverseCastServer::startReceiveMirror(const std::string& ip,
                                             std::optional<foundation::Error>* error) {
  // Checked before anything is torn down, so a call with an empty address leaves a running cast as
  // it was.
  if (ip.empty()) {
    if (error) *error = foundation::Error{kErrorDomain, 1001, "IP address cannot be nil or empty."};
    KLOG_WARN("KRReverseCastServer: Failed to start mirror, IP address is invalid.");
    return false;
  }
  // Must come before the new handle is assigned: that assignment destroys the old handle, to which
  // the old manager still holds a plain pointer.
  if (reverseManager_) stopReceiveMirror();
  KLOG_INFO("KRReverseCastServer: Starting mirror for IP: %s", ip.c_str());
  reverseHandle_ = std::make_unique<KRReverseCastHandle>(ip, this);
  reverseManager_ = std::make_unique<KRReverseCastManager>(ip, reverseHandle_.get(), port_);
  reverseManager_->connect();
  KLOG_INFO("KRReverseCastServer: Mirroring successfully started for IP: %s", ip.c_str());
  return true;
}

bool KRReverseCastServer::stopReceiveMirror() {
  KLOG_INFO("KRReverseCastServer: Stopping mirror.");
  // The manager goes first: it feeds the handle.
  if (reverseManager_) reverseManager_->disconnect();
  reverseManager_.reset();
  reverseHandle_.reset();
  KLOG_INFO("KRReverseCastServer: Mirroring stopped.");
  return true;
}

void KRReverseCastServer::reverseCastHandleDidReceiveVideoData(KRReverseCastHandle&,
                                                               const std::string& ip,
                                                               std::span<const uint8_t> data,
                                                               int16_t type) {
  if (!h264Decoder_) return;
  const auto utype = static_cast<uint16_t>(type);
  // Types 0x100 and 0x200 give flag 0 and every other value gives 1, so 0x101 gives 1.
  const int8_t flag = (utype == 0x100 || utype == 0x200) ? 0 : 1;
  h264Decoder_->decodeFrameData(data.data(), data.size(), flag, ip);
}

void KRReverseCastServer::reverseCastHandleDidReceiveAudioData(KRReverseCastHandle&,
                                                               const std::string&,
                                                               std::span<const uint8_t>,
                                                               int32_t audioType) {
  // Only receiver-screen audio (kind 2) would be played; the stream hands its audio over as
  // kind 4, so nothing is played from here.
  if (audioType != 2) return;
}

}  // namespace preview
