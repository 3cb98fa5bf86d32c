/*
 * Holds the process-wide settings of the link layer and answers questions about the machine's
 * network identity and about text the user enters. Simple values live in one static structure, as
 * atomics or behind its mutex, while sharing state is passed on to the current connection. Hooks
 * supplied from outside are copied under the mutex and called after it is released. The network
 * routines work on an interface list, with short forms that fetch the current one, and they go
 * from the most specific evidence to a coarse fallback. The text helpers at the end keep no state.
 */
#include "link/KorviaGlobal.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "link/DataManage.h"
#include "link/KRNet.h"
#include "link/NetUtils.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"

namespace krlink {

namespace {

// Each atomic stands alone: reading two of them gives no consistent pair if another thread writes
// in between. Members that are not atomic may be touched only with the mutex held.
struct Flags {
  // The extended display outlives connections: once made it stays for the process.
  std::atomic<bool> isCreatedVirtualDisplay{false};
  std::atomic<bool> isPlayHostPreviewAudio{false};
  std::atomic<int64_t> isHostPreview{0};
  std::atomic<bool> isSupportMasterCon{false};
  std::atomic<bool> isAnnotation{false};
  std::atomic<int64_t> byomState{0};
  std::atomic<bool> isCamExInstalled{false};
  std::atomic<int64_t> serverType{0};
  std::atomic<bool> isFirstSearchDevice{false};
  std::atomic<int64_t> tovyAtvVersion{0};
  std::atomic<bool> isWindowReceiver{false};
  std::atomic<bool> isConnectByIp{false};
  std::atomic<bool> isConnectByPin{false};
  std::atomic<bool> isKeepAspectRatio{true};
  std::atomic<bool> isCastAutoAccept{true};
  std::atomic<int64_t> serverDisconnectCastType{0};

  std::mutex mutex;  // guards the texts, objects and hooks below
  std::optional<std::string> macCpuChipBrand;
  std::optional<std::string> sharedFilePath;
  std::optional<std::string> language;
  std::optional<std::string> connectPin;
  std::shared_ptr<void> h264Decoder;
  // Shared so that a call already queued keeps its hook alive when the hook is replaced or
  // removed.
  std::shared_ptr<std::function<void(const std::string&)>> statusItemHook;
  std::function<std::optional<std::string>()> ssidSource;
};

// Built on first use, which the language makes thread-safe, so it does not depend on the order in
// which other statics are initialised.
Flags& flags() {
  static Flags f;
  return f;
}

// Takes the lock itself, and the mutex is not recursive, so a caller must not already hold it.
template <typename T>
void storeText(std::optional<T>& slot, std::optional<T> value) {
  std::lock_guard lock(flags().mutex);
  slot = std::move(value);
}
// Returns a copy made while the lock is held; a reference to the slot could change under the
// reader.
template <typename T>
T loadLocked(const T& slot) {
  std::lock_guard lock(flags().mutex);
  return slot;
}

// Code points of UTF-8 text; a byte that starts no valid sequence counts as one unit of its own.
std::vector<uint32_t> codePoints(std::string_view text) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length. A continuation byte (0x80 to 0xBF) or a byte from
    // 0xF8 up gets 0 and is treated as broken.
    size_t len = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 0;
    // Keeps the payload bits of the lead byte; each following byte then adds six. For E4 B8 AD:
    // 0x4, then 0x138, then 0x4E2D.
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut off by the end of the text is refused here, before the loop could read past
    // it.
    bool ok = len != 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      // Only one byte is skipped, so the bytes after it are tried as new starts. E4 B8 at the end
      // of the text therefore gives two units, not one.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Code points from 0x10000 up take a surrogate pair in UTF-16, so an emoji such as U+1F600 counts
// as 2.
size_t utf16Length(std::string_view text) {
  size_t n = 0;
  for (uint32_t cp : codePoints(text)) n += cp >= 0x10000 ? 2 : 1;
  return n;
}

bool sameUnderMask(uint32_t a, uint32_t b, uint32_t mask) { return (a & mask) == (b & mask); }

// A zero mask would put every pair of addresses in one subnet, and an all-ones mask would put only
// equal addresses together, so neither can decide anything.
bool usableMask(const std::optional<uint32_t>& mask) {
  return mask && *mask != 0 && *mask != 0xFFFFFFFFu;
}

}  // namespace

// ---- flags ----

namespace {
// The setters and getters below dereference the result without a test and so rely on there being a
// current connection. Each call asks anew; code that needs the same connection twice must keep the
// pointer.
ReceiverConnectionPtr theCurrentConnection() {
  return DataManage::sharedDataManage().currentConnection();
}
}  // namespace

// The sharing flags are the current connection's sharing state and details, not values of
// their own: code that was handed a connection reads it there.
void KorviaGlobal::setIsCasting(bool value) { setIsCasting(*theCurrentConnection(), value); }
void KorviaGlobal::setIsCasting(ReceiverConnection& connection, bool value) {
  // The connection changes state first, so the hook, which runs later on the main queue, is told
  // of a change already applied.
  connection.apply(value ? SharingEvent::Started : SharingEvent::Stopped);
  std::shared_ptr<std::function<void(const std::string&)>> hook;
  {
    // Only the pointer is copied under the lock. The hook runs without it and may therefore call
    // back into these setters without deadlock.
    std::lock_guard lock(flags().mutex);
    hook = flags().statusItemHook;
  }
  if (!hook) return;
  std::string image = value ? "icon_Korvia_active" : "icon_Korvia_normal";
  foundation::DispatchQueue::main().async([hook, image] { (*hook)(image); });
}
bool KorviaGlobal::getIsCasting() { return theCurrentConnection()->isCasting(); }
void KorviaGlobal::setIsPauseCast(bool v) { setIsPauseCast(*theCurrentConnection(), v); }
void KorviaGlobal::setIsPauseCast(ReceiverConnection& connection, bool v) {
  // Pausing is an event on the connection like starting and stopping, but it leaves the status
  // item image alone.
  connection.apply(v ? SharingEvent::Pause : SharingEvent::Resume);
}
bool KorviaGlobal::getIsPauseCast() {
  return DataManage::sharedDataManage().currentConnection()->isPaused();
}
void KorviaGlobal::setCastSourceType(int64_t v) { theCurrentConnection()->setCastSourceType(v); }
int64_t KorviaGlobal::getCastSourceType() { return theCurrentConnection()->castSourceType(); }
void KorviaGlobal::setCastWindowID(uint32_t v) { theCurrentConnection()->setCastWindowID(v); }
uint32_t KorviaGlobal::getCastWindowID() { return theCurrentConnection()->castWindowID(); }
void KorviaGlobal::setVirtualDisplayID(uint32_t v) {
  theCurrentConnection()->setVirtualDisplayID(v);
}
uint64_t KorviaGlobal::getVirtualDisplayID() { return theCurrentConnection()->virtualDisplayID(); }
void KorviaGlobal::setIsCreatedVirtualDisplay(bool v) { flags().isCreatedVirtualDisplay = v; }
bool KorviaGlobal::getIsCreatedVirtualDisplay() { return flags().isCreatedVirtualDisplay; }
void KorviaGlobal::setMacCpuChipBrand(std::optional<std::string> v) {
  storeText(flags().macCpuChipBrand, std::move(v));
}
std::optional<std::string> KorviaGlobal::getMacCpuChipBrand() {
  return loadLocked(flags().macCpuChipBrand);
}
void KorviaGlobal::setDefaultAudioId(uint32_t v) { theCurrentConnection()->setDefaultAudioId(v); }
uint32_t KorviaGlobal::getDefaultAudioId() { return theCurrentConnection()->defaultAudioId(); }
void KorviaGlobal::setIsPPTSlideShow(bool v) {
  // Held in a local so that the old value logged and the new value set belong to the same
  // connection.
  auto connection = theCurrentConnection();
  KLOG_DEBUG("slide show change from %d --> %d", connection->isPPTSlideShow() ? 1 : 0, v ? 1 : 0);
  connection->setIsPPTSlideShow(v);
}
bool KorviaGlobal::getIsPPTSlideShow() { return theCurrentConnection()->isPPTSlideShow(); }
void KorviaGlobal::setIsRecasting(bool v) { theCurrentConnection()->setIsRecasting(v); }
bool KorviaGlobal::getIsRecasting() { return theCurrentConnection()->isRecasting(); }
void KorviaGlobal::setIsPlayHostPreviewAudio(bool v) { flags().isPlayHostPreviewAudio = v; }
bool KorviaGlobal::getIsPlayHostPreviewAudio() { return flags().isPlayHostPreviewAudio; }
void KorviaGlobal::setIsHostPreview(int64_t v) { flags().isHostPreview = v; }
int64_t KorviaGlobal::getIsHostPreview() { return flags().isHostPreview; }
void KorviaGlobal::setIsSupportMasterCon(bool v) { flags().isSupportMasterCon = v; }
bool KorviaGlobal::getIsSupportMasterCon() { return flags().isSupportMasterCon; }
void KorviaGlobal::setIsAnnotation(bool v) { flags().isAnnotation = v; }
bool KorviaGlobal::getIsAnnotation() { return flags().isAnnotation; }
void KorviaGlobal::setByomState(int64_t v) { flags().byomState = v; }
int64_t KorviaGlobal::getByomState() { return flags().byomState; }
void KorviaGlobal::setIsCamExInstalled(bool v) { flags().isCamExInstalled = v; }
bool KorviaGlobal::getIsCamExInstalled() { return flags().isCamExInstalled; }
void KorviaGlobal::setServerType(int64_t v) { flags().serverType = v; }
int64_t KorviaGlobal::getServerType() { return flags().serverType; }
void KorviaGlobal::setSharedFilePath(std::optional<std::string> v) {
  storeText(flags().sharedFilePath, std::move(v));
}
std::optional<std::string> KorviaGlobal::getSharedFilePath() {
  return loadLocked(flags().sharedFilePath);
}
void KorviaGlobal::setLanguage(std::optional<std::string> v) {
  storeText(flags().language, std::move(v));
}
std::optional<std::string> KorviaGlobal::getLanguage() { return loadLocked(flags().language); }
void KorviaGlobal::setIsFirstSearchDevice(bool v) { flags().isFirstSearchDevice = v; }
bool KorviaGlobal::getIsFirstSearchDevice() { return flags().isFirstSearchDevice; }
void KorviaGlobal::setH264Decoder(std::shared_ptr<void> decoder) {
  // If this was the last reference, the previous decoder is destroyed while the mutex is held, so
  // its destructor must not call anything here that takes that mutex.
  std::lock_guard lock(flags().mutex);
  flags().h264Decoder = std::move(decoder);
}
std::shared_ptr<void> KorviaGlobal::h264Decoder() { return loadLocked(flags().h264Decoder); }
void KorviaGlobal::setTovyAtvVersion(int64_t v) { flags().tovyAtvVersion = v; }
int64_t KorviaGlobal::getTovyAtvVersion() { return flags().tovyAtvVersion; }
void KorviaGlobal::setIsWindowReceiver(bool v) { flags().isWindowReceiver = v; }
bool KorviaGlobal::getIsWindowReceiver() { return flags().isWindowReceiver; }
void KorviaGlobal::setIsConnectByIp(bool v) { flags().isConnectByIp = v; }
bool KorviaGlobal::getIsConnectByIp() { return flags().isConnectByIp; }
void KorviaGlobal::setIsConnectByPin(bool v) { flags().isConnectByPin = v; }
bool KorviaGlobal::getIsConnectByPin() { return flags().isConnectByPin; }
void KorviaGlobal::setIsKeepAspectRatio(bool v) { flags().isKeepAspectRatio = v; }
bool KorviaGlobal::getIsKeepAspectRatio() { return flags().isKeepAspectRatio; }
void KorviaGlobal::setIsCastAutoAccept(bool v) { flags().isCastAutoAccept = v; }
bool KorviaGlobal::getIsCastAutoAccept() { return flags().isCastAutoAccept; }
void KorviaGlobal::setConnectPin(std::optional<std::string> v) {
  storeText(flags().connectPin, std::move(v));
}
std::optional<std::string> KorviaGlobal::getConnectPin() { return loadLocked(flags().connectPin); }
void KorviaGlobal::setServerDisconnectCastType(int64_t v) { flags().serverDisconnectCastType = v; }
int64_t KorviaGlobal::getServerDisconnectCastType() { return flags().serverDisconnectCastType; }

// Tests bit 20 alone: 0x100000 gives true, 0x0FFFFF gives false, whatever the other bits are.
bool KorviaGlobal::isSupportMasterCon(int64_t features) { return (features & (1LL << 20)) != 0; }

void KorviaGlobal::setStatusItemImageHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(flags().mutex);
  // An empty function is stored as a null pointer, so the null test in setIsCasting is enough to
  // know there is nothing to call.
  flags().statusItemHook =
      hook ? std::make_shared<std::function<void(const std::string&)>>(std::move(hook)) : nullptr;
}

void KorviaGlobal::resetForTesting() {
  // The sharing flags are the current connection's: a test makes a connection of its own.
  Flags& f = flags();
  // These values repeat the initialisers in Flags, two of which are true. A member added there
  // needs its line here too, or its value carries over from one test to the next.
  f.isCreatedVirtualDisplay = false;
  f.isPlayHostPreviewAudio = false;
  f.isHostPreview = 0;
  f.isSupportMasterCon = false;
  f.isAnnotation = false;
  f.byomState = 0;
  f.isCamExInstalled = false;
  f.serverType = 0;
  f.isFirstSearchDevice = false;
  f.tovyAtvVersion = 0;
  f.isWindowReceiver = false;
  f.isConnectByIp = false;
  f.isConnectByPin = false;
  f.isKeepAspectRatio = true;
  f.isCastAutoAccept = true;
  f.serverDisconnectCastType = 0;
  // Taken only now because the atomics above do not need it; the members below do.
  std::lock_guard lock(f.mutex);
  f.macCpuChipBrand.reset();
  f.sharedFilePath.reset();
  f.language.reset();
  f.connectPin.reset();
  f.h264Decoder.reset();
  f.statusItemHook.reset();
  f.ssidSource = nullptr;
}

// ---- network identity ----

namespace {
// The answer the address lookup last logged. The lookup runs for every heartbeat reply that
// names an exclusive device, as often as the receiver sends them, so its lines come only when
// the answer differs from the one logged before.
std::mutex gMineAddressLogMutex;
std::optional<std::string> gMineAddressLogged;

// Comparing and remembering happen under one lock, so two threads with the same new answer cannot
// both log it. Before the first answer the optional is empty and differs from any text.
bool mineAddressAnswerChanged(const std::string& answer) {
  std::lock_guard lock(gMineAddressLogMutex);
  if (gMineAddressLogged == answer) return false;
  gMineAddressLogged = answer;
  return true;
}
}  // namespace

// Gathers one address per interface name, then takes the first class that has an entry. It asks
// less than KRNet's choice: an entry need only be up and not hold one of the two excluded
// addresses, so link-local ones take part, and the class Other serves as the last resort.
std::optional<std::string> KorviaGlobal::getMineIPAddress(const net::InterfaceSnapshot& list) {
  // name -> address, a later address of the same interface replacing an earlier one.
  std::map<std::string, std::string> found;
  for (const auto& e : list.interfaces()) {
    if (!e.up) continue;
    if (e.address == "127.0.0.1" || e.address == "0.0.0.0") continue;
    found[e.name] = e.address;
  }
  // The result points into the map, which must stay unchanged from here to the return. Names are
  // ordered as text, so eth10 comes before eth2.
  auto pick = [&](InterfaceClass cls) -> const std::pair<const std::string, std::string>* {
    for (const auto& kv : found) {  // std::map: by name, so eth0 before eth1
      if (NetInterfaces::classify(kv.first) == cls) return &kv;
    }
    return nullptr;
  };
  const std::pair<const std::string, std::string>* chosen = nullptr;
  InterfaceClass chosenClass = InterfaceClass::Other;
  // The order of this list is the priority: an ordinary interface is looked at only when no bridge
  // has an address.
  for (InterfaceClass cls :
       {InterfaceClass::Bridge, InterfaceClass::Ordinary, InterfaceClass::Other}) {
    if ((chosen = pick(cls))) {
      chosenClass = cls;
      break;
    }
  }
  std::string names;
  for (const auto& kv : found) names += (names.empty() ? "" : ", ") + kv.first;
  // The text compared is the chosen name and address, or "none" with the names found. A new
  // address on the same interface is thus logged again, while an unchanged answer returns here
  // without a line.
  if (!mineAddressAnswerChanged(chosen ? chosen->first + " " + chosen->second : "none " + names)) {
    return chosen ? std::optional<std::string>(chosen->second) : std::nullopt;
  }
  for (const auto& [name, address] : found) {
    KLOG_DEBUG("KorviaGlobal getMineIPAddress: Found interface %s with IP %s", name.c_str(),
               address.c_str());
  }
  if (!chosen) {
    KLOG_WARN("KorviaGlobal getMineIPAddress: No valid IP address found! Available interfaces: %s",
              names.c_str());
    return std::nullopt;
  }
  switch (chosenClass) {
    case InterfaceClass::Bridge:
      KLOG_INFO("KorviaGlobal getMineIPAddress: Selected %s (hotspot) with IP %s",
                chosen->first.c_str(), chosen->second.c_str());
      break;
    case InterfaceClass::Ordinary:
      KLOG_INFO("KorviaGlobal getMineIPAddress: Selected %s (%s) with IP %s", chosen->first.c_str(),
                NetInterfaces::isWireless(chosen->first) ? "WiFi" : "wired",
                chosen->second.c_str());
      break;
    default:
      KLOG_INFO("KorviaGlobal getMineIPAddress: Selected interface %s with IP %s (fallback)",
                chosen->first.c_str(), chosen->second.c_str());
      break;
  }
  KLOG_INFO("KorviaGlobal getMineIPAddress: Final selected IP = %s (interface: %s)",
            chosen->second.c_str(), chosen->first.c_str());
  return chosen->second;
}

std::optional<std::string> KorviaGlobal::getMineIPAddress() {
  return getMineIPAddress(NetInterfaces::current());
}

bool KorviaGlobal::fallbackFirstThreeSegmentsCheck(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  auto firstThree = [](const std::string& s) -> std::optional<std::string> {
    size_t p1 = s.find('.');
    if (p1 == std::string::npos) return std::nullopt;
    size_t p2 = s.find('.', p1 + 1);
    if (p2 == std::string::npos) return std::nullopt;
    size_t p3 = s.find('.', p2 + 1);
    return s.substr(0, p3);  // three parts, with or without more after them
  };
  auto x = firstThree(a);
  auto y = firstThree(b);
  return x && y && *x == *y;
}

// Decides in stages: equal text, then the mask of an interface that holds one of the addresses,
// then the mask of any active interface that puts both together, and last the first three
// segments.
bool KorviaGlobal::isSameSubnetWithIP(const std::string& a, const std::string& b,
                                      const net::InterfaceSnapshot& list) {
  if (a.empty() || b.empty()) return false;
  // Tested before parsing, so two equal texts count as the same subnet even when they are not IPv4
  // addresses.
  if (a == b) return true;
  auto ipA = net::InterfaceSnapshot::parseIPv4(a);
  auto ipB = net::InterfaceSnapshot::parseIPv4(b);
  // Without two numbers no mask can be applied, so only the comparison by text is left.
  if (!ipA || !ipB) {
    KLOG_WARN("[SubnetCheck] inet_pton failed for ip1: %s, ip2: %s", a.c_str(), b.c_str());
    return fallbackFirstThreeSegmentsCheck(a, b);
  }
  // An interface holding one of the two addresses decides with its own mask.
  for (const auto& e : list.interfaces()) {
    if (!e.up || e.loopback) continue;
    auto mask = net::InterfaceSnapshot::parseIPv4(e.netmask);
    auto own = net::InterfaceSnapshot::parseIPv4(e.address);
    // An interface with an unusable mask is passed over even if it holds one of the addresses,
    // leaving the decision to later entries or stages.
    if (!own || !usableMask(mask)) continue;
    if (*own != *ipA && *own != *ipB) continue;
    bool same = sameUnderMask(*ipA, *ipB, *mask);
    KLOG_INFO(
        "[SubnetCheck] Direct match interface %s: ip1=%s, ip2=%s, netmask=%s => sameSubnet=%d",
        e.name.c_str(), a.c_str(), b.c_str(), e.netmask.c_str(), same ? 1 : 0);
    return same;
  }
  // Reached when no entry above could decide. Only the mask is borrowed from each interface, so a
  // match returns true, while a mismatch proves nothing and the loop goes on.
  for (const auto& e : list.interfaces()) {
    if (!e.up || !e.running || e.loopback) continue;
    InterfaceClass cls = NetInterfaces::classify(e.name);
    if (cls != InterfaceClass::Ordinary && cls != InterfaceClass::Bridge) continue;
    auto mask = net::InterfaceSnapshot::parseIPv4(e.netmask);
    if (!usableMask(mask)) continue;
    if (sameUnderMask(*ipA, *ipB, *mask)) {
      KLOG_INFO(
          "[SubnetCheck] Active interface %s match: ip1=%s, ip2=%s, netmask=%s => "
          "sameSubnet=YES",
          e.name.c_str(), a.c_str(), b.c_str(), e.netmask.c_str());
      return true;
    }
  }
  bool same = fallbackFirstThreeSegmentsCheck(a, b);
  KLOG_INFO("[SubnetCheck] Fallback /24 check: ip1=%s, ip2=%s => sameSubnet=%d", a.c_str(),
            b.c_str(), same ? 1 : 0);
  return same;
}

bool KorviaGlobal::isSameSubnetWithIP(const std::string& a, const std::string& b) {
  return isSameSubnetWithIP(a, b, NetInterfaces::current());
}

// An empty function removes the source; the network name then counts as unknown.
void KorviaGlobal::setWifiSsidSource(std::function<std::optional<std::string>()> source) {
  std::lock_guard lock(flags().mutex);
  flags().ssidSource = std::move(source);
}

namespace {
std::optional<std::string> currentSsid() {
  std::function<std::optional<std::string>()> source;
  {
    std::lock_guard lock(flags().mutex);
    // Copied so that the source runs without the mutex: it may be slow or may itself use the
    // settings here.
    source = flags().ssidSource;
  }
  if (!source) return std::nullopt;
  auto ssid = source();
  // An empty name is turned into none, so callers need to test only for presence.
  if (ssid && ssid->empty()) return std::nullopt;
  return ssid;
}
}  // namespace

std::optional<std::string> KorviaGlobal::wifiNetworkName() { return currentSsid(); }

// True with any network name, and otherwise with any preferred address from KRNet. A wired
// connection therefore counts as well, despite the name.
bool KorviaGlobal::isConnectWIFI(const net::InterfaceSnapshot& list) {
  if (currentSsid()) return true;
  return isValidIPAddress(KRNet::getDeviceIPAddresses(list));
}

bool KorviaGlobal::isConnectWIFI() { return isConnectWIFI(NetInterfaces::current()); }

// Without a real network name the result is a label: empty when there is no preferred address,
// "Wi-Fi" when a wireless interface has a usable one, "Ethernet" otherwise. The wireless interface
// need not be the preferred one.
std::string KorviaGlobal::getCurrentSSID(const net::InterfaceSnapshot& list) {
  if (auto ssid = currentSsid()) return *ssid;
  if (!isValidIPAddress(KRNet::getDeviceIPAddresses(list))) return "";
  for (const auto& e : list.interfaces()) {
    if (NetInterfaces::isWireless(e.name) && KRNet::getIPForInterfaceName(list, e.name)) {
      return "Wi-Fi";
    }
  }
  return "Ethernet";
}

std::string KorviaGlobal::getCurrentSSID() { return getCurrentSSID(NetInterfaces::current()); }

bool KorviaGlobal::isValidIPAddress(const std::optional<std::string>& text) {
  return text && net::InterfaceSnapshot::parseIPv4(*text).has_value();
}

// Checks length only, in UTF-16 units, and not that the characters are digits: "abcdef" passes,
// and so do three emoji of two units each.
bool KorviaGlobal::ifEnterPinCountIsValid(std::string_view text) {
  size_t n = utf16Length(text);
  return n == 6 || n == 8;
}

bool KorviaGlobal::ifContainDot(std::string_view text) {
  return text.find('.') != std::string_view::npos;
}

// Removes nothing: it reports whether all code points are at most 256. U+00E9 passes and U+4E2D
// does not; a broken byte becomes 0xFFFD and fails, and empty text passes.
bool KorviaGlobal::removeChinese(std::string_view text) {
  for (uint32_t cp : codePoints(text)) {
    if (cp > 256) return false;
  }
  return true;
}

// Reads the leading hex digits after optional blanks and an optional 0x, and stops at the first
// other character. "0x1Ag" gives 1 * 16 + 10 = 26; missing text, or text with no digits, gives 0.
int64_t KorviaGlobal::numberWithHexString(const std::optional<std::string>& text) {
  if (!text) return 0;
  const std::string& s = *text;
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) break;
    value = value * 16 + static_cast<uint64_t>(d);
    // Clamping at every step also keeps the next multiplication far inside 64 bits, however long
    // the input is. Once reached, the limit stays, since any further digit exceeds it again.
    if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;  // the scan saturates on overflow
  }
  // The 32 bits are read as a signed number before widening: "7FFFFFFF" gives 2147483647,
  // "80000000" gives -2147483648, and "FFFFFFFF" or anything longer that saturates gives -1.
  return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

std::string KorviaGlobal::machineModel() {
  std::string model = foundation::ProcessInfo::hardwareModel();
  // Callers get a displayable text even when the hardware model cannot be read.
  return model.empty() ? "Just an Apple Computer" : model;
}

// Drops the colons and leaves letter case as it is: a part such as "0a:1B" becomes "0a1B". An
// empty address stays empty.
std::string KorviaGlobal::getMineMacAddress() {
  std::string mac = copyPrimaryMacAddress();
  std::string out;
  for (char c : mac) {
    if (c != ':') out += c;
  }
  return out;
}

}  // namespace krlink
