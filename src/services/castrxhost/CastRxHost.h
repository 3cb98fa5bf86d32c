#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "castrx/castrx_callbacks.h"
#include "services/castrxhost/KRHostPreviewDecoder.h"
#include "services/castrxhost/KRPreviewAudioPlayer.h"
#include "services/castrxhost/KRRoomDeviceInput.h"

namespace shell {

// The application's side of the stream receiver library: the host callback table, routing the
// receiver's screen packets to the preview decoder, camera packets and microphone audio to the
// room devices and screen audio to the preview player, and accepting data only from the
// connected receiver.
class CastRxHost {
 public:
  struct Routes {
    KRHostPreviewDecoder* decoder = nullptr;  // non-owning; may be null
    KRRoomDeviceInput* roomDevices = nullptr;
    KRPreviewAudioPlayerFactory* players = nullptr;
    // The connected receiver's address; none while not connected. Defaults to DataManage.
    std::function<std::optional<std::string>()> currentReceiverIp;
    // Whether the receiver's screen audio is played. Defaults to KorviaGlobal.
    std::function<bool()> isPlayHostPreviewAudio;
  };

  explicit CastRxHost(Routes routes);
  CastRxHost(const CastRxHost&) = delete;
  CastRxHost& operator=(const CastRxHost&) = delete;

  // The table handed to the library; it lives as long as this object.
  _tag_IFPCallBack* table() { return &table_; }

  // Whether the address is the connected receiver's.
  bool isCurrentReceiver(const char* ip) const;
  std::shared_ptr<KRPreviewAudioPlayer> streamPlayer() const;
  // Forgets the remembered format of the receiver's screen audio (rate, bits, channels 0), so
  // a player made without an audio init uses 44100 Hz, 16 bits, 2 channels. Done at launch.
  void clearPreviewAudioFormat();

 private:
  static void onVideoData(int kind, const unsigned char* data, uint32_t length, int flag,
                          void* userData, const char* ip);
  static void onVideoClose(const char* ip, void* userData);
  static void* onAudioInit(void* userData, void* opaque, int bits, int channels, int rate,
                           const char* ip, int codec);
  static void onAudioData(void* userData, void* opaque, void* session, const char* ip,
                          const unsigned char* data, int length, int codec);
  static void onAudioStop(void* userData, void* opaque, void* session, const char* ip, int codec);
  static int peerAllowed(void* userData, const char* ip);

  void postAudioInitNotify() {}

  Routes routes_;
  _tag_IFPCallBack table_{};

  mutable std::mutex playerMutex_;  // two audio streams may run at once
  std::shared_ptr<KRPreviewAudioPlayer> streamPlayer_;
  int rememberedRate_ = 0;
  int rememberedBits_ = 0;
  int rememberedChannels_ = 0;
  // Room-microphone packets so far (one host per process), for the occasional size line.
  std::atomic<int> microphonePackets_{0};
};

}  // namespace shell
