/*
 * Builds the library's configuration, runs the service and looks once, a second after the start,
 * whether its ports are being listened on. Start and restart both go through serviceConfig, so key
 * file and hardware address are read anew each time. The delayed check depends on a shared flag
 * that stop replaces, which ties each check to its own start.
 */
#include "services/castrxhost/CastRxServicePack.h"

#include <unistd.h>

#include <cctype>

#include "castrx/rsakey.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "services/castrxhost/KRPortOwnership.h"

namespace shell {

namespace {

constexpr const char* kKeyFileName = "castrx_key.pem";
constexpr const char* kHardwareAddressKey = "KorviaCastRxHardwareAddress";

// Keeps only the hex digits, so colons, dashes or no separators all work, and each pair becomes
// one byte: "a1" gives 161. Anything but exactly 12 digits yields none, and the caller goes on to
// its next source.
std::optional<std::array<unsigned char, 6>> parseHardwareAddress(std::string text) {
  std::string hex;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  }
  if (hex.size() != 12) return std::nullopt;
  std::array<unsigned char, 6> out{};
  for (size_t i = 0; i < 6; i++) {
    out[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace

CastRxServicePack::CastRxServicePack(CastRxHost& host, Config config)
    : host_(host), config_(std::move(config)) {}

CastRxServicePack::~CastRxServicePack() { stop(); }

void CastRxServicePack::stop() {
  *alive_ = false;
  // A check still pending holds a weak pointer to the old flag and finds it expired or false, even
  // if the service is started again within the second.
  alive_ = std::make_shared<bool>(true);  // for a later start
  castrx_service_stop(mServer_);
  castrx_service_destroy(mServer_);
  // Cleared so that a second stop, such as the destructor's, does not hand over a destroyed
  // service.
  mServer_ = nullptr;
}

castrx_service_config CastRxServicePack::serviceConfig() const {
  castrx_service_config c;
  c.log_callback = &CastRxLogRouter::deliver;
  c.log_cls = logRouter_.get();
  c.bind_address = config_.bindAddress.empty() ? nullptr : config_.bindAddress.c_str();
  c.control_port = config_.controlPort;
  c.stream_port = config_.streamPort;
  std::filesystem::path keyFile =
      config_.keyFile.empty() ? foundation::Paths::configDir() / kKeyFileName : config_.keyFile;
  // A failed read is only logged; the configuration is still returned and the service still
  // started with it.
  int ret = rsakey_read_pem_file(keyFile.c_str(), &c.key_pem);
  if (ret == -2) {
    KLOG_ERROR("castrx key file %s may be read by others; not used", keyFile.c_str());
  } else if (ret < 0) {
    KLOG_ERROR("castrx key file %s cannot be read", keyFile.c_str());
  }
  auto hw = config_.hardwareAddress;
  if (!hw) {
    auto setting = foundation::UserDefaults::standard().stringForKey(kHardwareAddressKey);
    if (setting) hw = parseHardwareAddress(*setting);
  }
  if (!hw) hw = parseHardwareAddress(krlink::KorviaGlobal::getMineMacAddress());
  if (hw) std::copy(hw->begin(), hw->end(), c.hwaddr);
  return c;
}

void CastRxServicePack::startCastRxServicePack() {
  castrx_service_config c = serviceConfig();
  mServer_ = castrx_service_create(host_.table(), c);
  // The private key's text is overwritten here as soon as the service has been created. This
  // configuration cannot serve for another create, which is why a restart builds a new one.
  std::fill(c.key_pem.begin(), c.key_pem.end(), '\0');
  castrx_service_start(mServer_);
  std::weak_ptr<bool> alive = alive_;
  foundation::DispatchQueue::main().asyncAfter(foundation::seconds(1.0), [this, alive] {
    if (auto a = alive.lock(); a && *a) checkCastRxServerStatus();
  });
}

void CastRxServicePack::checkCastRxServerStatus() {
  KLOG_INFO("current pid = %d", static_cast<int>(getpid()));
  // With port 0 in the configuration the service's bound ports are the ones to look at.
  uint16_t streamPort = castrx_service_stream_port(mServer_);
  uint16_t controlPort = castrx_service_control_port(mServer_);
  if (!streamPort) streamPort = config_.streamPort;
  if (!controlPort) controlPort = config_.controlPort;
  bool missing = false;
  // The first of each pair is the port looked up, the second only the number logged. With 0
  // configured and 50000 bound, the lookup uses 50000 and the log says 0.
  for (auto [port, name] :
       {std::pair{streamPort, config_.streamPort}, std::pair{controlPort, config_.controlPort}}) {
    switch (KRPortOwnership::listenerOf(port, config_.procRoot)) {
      case PortHolder::None:
        KLOG_INFO("%d not listen", name);
        missing = true;
        break;
      case PortHolder::ThisProcess: KLOG_INFO("%d is current process listened", name); break;
      case PortHolder::OtherProcess: KLOG_INFO("%d isn't current process listened", name); break;
    }
  }
  // Decided after both ports were looked at, so two missing listeners cause one restart. A port
  // held by another process does not count as missing.
  if (missing) restartCastRxServer();
}

// Schedules no further check, so a restart that brings no listener is not repeated.
void CastRxServicePack::restartCastRxServer() {
  castrx_service_stop(mServer_);
  castrx_service_destroy(mServer_);
  castrx_service_config c = serviceConfig();
  mServer_ = castrx_service_create(host_.table(), c);
  std::fill(c.key_pem.begin(), c.key_pem.end(), '\0');
  castrx_service_start(mServer_);
  restarts_++;
}

}  // namespace shell
