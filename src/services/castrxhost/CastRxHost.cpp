/*
 * Fills a C callback table with static functions that get back to their host through user_data and
 * pass the library's packets on by kind or codec. Camera frames and sound are dropped here unless
 * they come from the connected receiver, while screen packets go to the decoder with their
 * address. The preview player and its remembered format are shared between callbacks under
 * playerMutex_: audio init creates the player, audio data may recreate or drop it, and audio stop
 * only stops it.
 */
#include "services/castrxhost/CastRxHost.h"

#include "castrx/castrx_buffer.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/Log.h"

namespace shell {

namespace {

CastRxHost* self(void* userData) { return static_cast<CastRxHost*>(userData); }

}  // namespace

CastRxHost::CastRxHost(Routes routes) : routes_(std::move(routes)) {
  // Routes the caller left empty get a default here, so the callbacks can call both functions
  // without testing them.
  if (!routes_.currentReceiverIp) {
    routes_.currentReceiverIp = []() -> std::optional<std::string> {
      auto device = krlink::DataManage::sharedDataManage().curConnectDevice();
      if (!device) return std::nullopt;
      return device->copy()->mHostIp;
    };
  }
  if (!routes_.isPlayHostPreviewAudio) {
    routes_.isPlayHostPreviewAudio = [] {
      return krlink::KorviaGlobal::getIsPlayHostPreviewAudio();
    };
  }
  // The table keeps a raw pointer to this object, so the host must neither move nor die while the
  // library still uses the table.
  table_.user_data = this;
  table_.on_video_data = onVideoData;
  table_.on_video_close = onVideoClose;
  table_.on_audio_init = onAudioInit;
  table_.on_audio_data = onAudioData;
  table_.on_audio_stop = onAudioStop;
  table_.peer_allowed = peerAllowed;
}

bool CastRxHost::isCurrentReceiver(const char* ip) const {
  if (!ip) return false;
  auto current = routes_.currentReceiverIp();
  // A missing or empty current address matches nothing, not even an empty ip, so while no receiver
  // is connected everyone is refused.
  return current && !current->empty() && *current == ip;
}

std::shared_ptr<KRPreviewAudioPlayer> CastRxHost::streamPlayer() const {
  std::lock_guard lock(playerMutex_);
  return streamPlayer_;
}

void CastRxHost::clearPreviewAudioFormat() {
  std::lock_guard lock(playerMutex_);
  rememberedRate_ = 0;
  rememberedBits_ = 0;
  rememberedChannels_ = 0;
}

int CastRxHost::peerAllowed(void* userData, const char* ip) {
  return self(userData)->isCurrentReceiver(ip) ? 1 : 0;
}

void CastRxHost::onVideoData(int kind, const unsigned char* data, uint32_t length, int flag,
                             void* userData, const char* ip) {
  CastRxHost* host = self(userData);
  const std::string address = ip ? ip : "";
  if (kind == 0) {
    // The decoder itself drops packets of anyone but the connected receiver.
    if (host->routes_.decoder) {
      host->routes_.decoder->decodeFrameData(data, length, static_cast<int8_t>(flag), address);
    }
  } else if (kind == 1) {
    if (!host->isCurrentReceiver(ip)) return;
    if (host->routes_.roomDevices) {
      host->routes_.roomDevices->decodeCameraFrame(data, length, static_cast<int8_t>(flag),
                                                   address);
    }
  }
}

void CastRxHost::onVideoClose(const char*, void* userData) {
  CastRxHost* host = self(userData);
  if (host->routes_.decoder) host->routes_.decoder->exitPreviewForAbnormalBySelf();
}

void* CastRxHost::onAudioInit(void* userData, void*, int bits, int channels, int rate, const char*,
                              int codec) {
  CastRxHost* host = self(userData);
  // PCM is the room microphone and needs no player, only its converter set up again. AAC-ELD is
  // the receiver's screen audio and gets a new player for the announced format.
  if (codec == CASTRX_CODEC_PCM) {
    if (host->routes_.roomDevices) host->routes_.roomDevices->resetResampleValue();
  } else if (codec == CASTRX_CODEC_AAC_ELD) {
    std::shared_ptr<KRPreviewAudioPlayer> player;
    if (host->routes_.players) player = host->routes_.players->makePlayer(rate, channels, bits);
    {
      // Player and format change together under the lock, so onAudioData never pairs a new player
      // with an old format. The lock ends with this block because the mutex is not recursive and
      // is taken again below.
      std::lock_guard lock(host->playerMutex_);
      host->streamPlayer_ = player;
      host->rememberedRate_ = rate;
      host->rememberedBits_ = bits;
      host->rememberedChannels_ = channels;
    }
    host->postAudioInitNotify();
  }
  std::lock_guard lock(host->playerMutex_);
  return host->streamPlayer_.get();  // handed back by the library, never read by us
}

void CastRxHost::onAudioData(void* userData, void*, void*, const char* ip,
                             const unsigned char* data, int length, int codec) {
  CastRxHost* host = self(userData);
  // Whatever the codec, only the connected receiver may feed us sound.
  if (!host->isCurrentReceiver(ip) || length < 0) return;
  if (codec == CASTRX_CODEC_PCM) {
    int count = host->microphonePackets_.load();
    // The counter runs up to 501, logs one packet's size and starts over at 1. The first line
    // therefore comes with packet 502, the next with packet 1003, and so on every 501 packets.
    if (count == 501) {
      KLOG_INFO("------------receive buffer len = %d", length);
      count = 0;
    }
    host->microphonePackets_.store(count + 1);
    if (host->routes_.roomDevices) {
      host->routes_.roomDevices->sendAudioData(std::vector<uint8_t>(data, data + length));
    }
  } else if (codec == CASTRX_CODEC_AAC_ELD) {
    // The lock is held while isPlayHostPreviewAudio runs, so that function must not call
    // streamPlayer() or clearPreviewAudioFormat() on this host, which would deadlock.
    std::unique_lock lock(host->playerMutex_);
    if (host->routes_.isPlayHostPreviewAudio()) {
      // Turning the preview sound off drops the player, so turning it on again mid-stream has to
      // build one without a new audio init. An init with 48000 Hz, 2 channels and 16 bits is
      // reused as it was; each value still 0 falls back to its default.
      if (!host->streamPlayer_ && host->routes_.players) {
        int rate = host->rememberedRate_ ? host->rememberedRate_ : 44100;
        int channels = host->rememberedChannels_ ? host->rememberedChannels_ : 2;
        int bits = host->rememberedBits_ ? host->rememberedBits_ : 16;
        host->streamPlayer_ = host->routes_.players->makePlayer(rate, channels, bits);
      }
      auto player = host->streamPlayer_;
      // The local shared pointer keeps the player alive after unlocking, so play runs without
      // blocking the other audio stream's callbacks.
      lock.unlock();
      if (player) player->play(std::vector<uint8_t>(data, data + length));
    } else if (host->streamPlayer_) {
      // The player is taken out under the lock, so later packets find none and stop is called once
      // per switch-off.
      auto player = std::move(host->streamPlayer_);
      host->streamPlayer_.reset();
      lock.unlock();
      player->stop();
    }
  }
}

void CastRxHost::onAudioStop(void* userData, void*, void*, const char*, int) {
  CastRxHost* host = self(userData);
  auto player = host->streamPlayer();
  if (player) player->stop();  // it stays the current player
}

}  // namespace shell
