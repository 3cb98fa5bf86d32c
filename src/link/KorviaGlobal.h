#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/NetInterfaces.h"

namespace krlink {

class ReceiverConnection;

// Process-wide values shared by every subsystem, and the helpers that answer questions about
// this machine's own network identity. Class methods only.
//
// The flags are written on the main thread and read from capture, encoder, audio and
// remote-control threads, so every value is atomic (texts and objects sit behind a lock).
class KorviaGlobal {
 public:
  KorviaGlobal() = delete;

  // ---- sharing state ----
  // Also swaps the status item's image (on the main queue, even when the value is unchanged).
  static void setIsCasting(bool value);
  static bool getIsCasting();
  static void setIsPauseCast(bool value);
  static bool getIsPauseCast();
  // The same writes on a connection the writer was handed (the forms above write the current
  // one); the status item follows as above.
  static void setIsCasting(ReceiverConnection& connection, bool value);
  static void setIsPauseCast(ReceiverConnection& connection, bool value);
  // 0 main display, 1 virtual extended display, 2 one window.
  static void setCastSourceType(int64_t value);
  static int64_t getCastSourceType();
  static void setCastWindowID(uint32_t value);
  static uint32_t getCastWindowID();
  static void setVirtualDisplayID(uint32_t value);
  static uint64_t getVirtualDisplayID();
  static void setIsCreatedVirtualDisplay(bool value);
  static bool getIsCreatedVirtualDisplay();
  static void setMacCpuChipBrand(std::optional<std::string> value);
  static std::optional<std::string> getMacCpuChipBrand();
  static void setDefaultAudioId(uint32_t value);
  static uint32_t getDefaultAudioId();
  static void setIsPPTSlideShow(bool value);
  static bool getIsPPTSlideShow();
  static void setIsRecasting(bool value);
  static bool getIsRecasting();

  // ---- preview, room devices, receiver kind ----
  static void setIsPlayHostPreviewAudio(bool value);
  static bool getIsPlayHostPreviewAudio();
  static void setIsHostPreview(int64_t value);
  static int64_t getIsHostPreview();
  static void setIsSupportMasterCon(bool value);
  static bool getIsSupportMasterCon();
  static void setIsAnnotation(bool value);
  static bool getIsAnnotation();
  // -1 room camera unavailable, 0 available and off, 1 on.
  static void setByomState(int64_t value);
  static int64_t getByomState();
  static void setIsCamExInstalled(bool value);
  static bool getIsCamExInstalled();
  static void setServerType(int64_t value);
  static int64_t getServerType();
  static void setSharedFilePath(std::optional<std::string> value);
  static std::optional<std::string> getSharedFilePath();
  static void setLanguage(std::optional<std::string> value);
  static std::optional<std::string> getLanguage();
  static void setIsFirstSearchDevice(bool value);
  static bool getIsFirstSearchDevice();
  // The one decoder of the receiver's screen stream; its type belongs to the preview.
  static void setH264Decoder(std::shared_ptr<void> decoder);
  template <typename T>
  static std::shared_ptr<T> getH264Decoder() {
    return std::static_pointer_cast<T>(h264Decoder());
  }
  static void setTovyAtvVersion(int64_t value);
  static int64_t getTovyAtvVersion();
  static void setIsWindowReceiver(bool value);
  static bool getIsWindowReceiver();
  static void setIsConnectByIp(bool value);
  static bool getIsConnectByIp();
  static void setIsConnectByPin(bool value);
  static bool getIsConnectByPin();
  static void setIsKeepAspectRatio(bool value);
  static bool getIsKeepAspectRatio();
  static void setIsCastAutoAccept(bool value);
  static bool getIsCastAutoAccept();
  static void setConnectPin(std::optional<std::string> value);
  static std::optional<std::string> getConnectPin();
  static void setServerDisconnectCastType(int64_t value);
  static int64_t getServerDisconnectCastType();

  // Bit 20 of a feature word: moderator mode with the JSON control channel.
  static bool isSupportMasterCon(int64_t features);

  // The application shell shows the status item; setIsCasting hands it the image name
  // ("icon_Korvia_active" or "icon_Korvia_normal") on the main queue.
  static void setStatusItemImageHook(std::function<void(const std::string&)> hook);

  // Puts every process-wide value back to its initial state (tests); the sharing flags belong
  // to the current connection and are left alone.
  static void resetForTesting();

  // ---- this machine's network identity ----
  // Preferred IPv4 address: a bridge-class interface (this machine's own hotspot), else an
  // ordinary-class one (en*, eth*, wl*; by name), else any other interface that is not
  // loopback, bridge or tunnel.
  static std::optional<std::string> getMineIPAddress(const net::InterfaceSnapshot& list);
  static std::optional<std::string> getMineIPAddress();
  static bool isSameSubnetWithIP(const std::string& a, const std::string& b,
                                 const net::InterfaceSnapshot& list);
  static bool isSameSubnetWithIP(const std::string& a, const std::string& b);
  static bool fallbackFirstThreeSegmentsCheck(const std::string& a, const std::string& b);
  static bool isConnectWIFI(const net::InterfaceSnapshot& list);
  static bool isConnectWIFI();
  static std::string getCurrentSSID(const net::InterfaceSnapshot& list);
  static std::string getCurrentSSID();
  // Where the Wi-Fi network name comes from; null (the default here) means it is not known,
  // and the answers fall back to whether a usable address exists.
  static void setWifiSsidSource(std::function<std::optional<std::string>()> source);
  // The Wi-Fi network's own name as that source gives it now, without the fallback; nothing
  // when it is not known (no source, NetworkManager gone, not associated).
  static std::optional<std::string> wifiNetworkName();
  // Posted (from any thread) when the source's name changed; user info "interface": the Wi-Fi
  // interface's name (std::string).
  static constexpr const char* kWifiNetworkDidChangeNotification = "KorviaWifiNetworkDidChange";
  static bool isValidIPAddress(const std::optional<std::string>& text);
  static bool ifEnterPinCountIsValid(std::string_view text);
  static bool ifContainDot(std::string_view text);
  // False when any character is beyond U+0100 (the IP/PIN field refuses non-Latin input).
  static bool removeChinese(std::string_view text);
  static int64_t numberWithHexString(const std::optional<std::string>& text);
  static std::string machineModel();
  static std::string getMineMacAddress();

 private:
  static std::shared_ptr<void> h264Decoder();
};

}  // namespace krlink
