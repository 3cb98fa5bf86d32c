#include "platform/net/WirelessNetworkName.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <vector>

#include "platform/system/DBusConnection.h"

namespace net {

namespace {

constexpr const char* kNetworkManager = "org.freedesktop.NetworkManager";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWirelessInterface = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPointInterface = "org.freedesktop.NetworkManager.AccessPoint";
// NM_DEVICE_TYPE_WIFI.
constexpr uint32_t kWifiDeviceType = 2;

// Reads a property into a reply positioned at its value; null on failure.
sd_bus_message* property(sd_bus* bus, const std::string& path, const char* interface,
                         const char* name, const char* type) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_get_property(bus, kNetworkManager, path.c_str(), interface, name, &error, &reply,
                              type);
  sd_bus_error_free(&error);
  if (r < 0) {
    sd_bus_message_unref(reply);
    return nullptr;
  }
  return reply;
}

std::vector<std::string> devices(sd_bus* bus) {
  std::vector<std::string> out;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, kNetworkManager, "/org/freedesktop/NetworkManager",
                             kNetworkManager, "GetDevices", &error, &reply, "");
  sd_bus_error_free(&error);
  if (r >= 0 && sd_bus_message_enter_container(reply, 'a', "o") > 0) {
    const char* path = nullptr;
    while (sd_bus_message_read(reply, "o", &path) > 0) out.emplace_back(path);
  }
  sd_bus_message_unref(reply);
  return out;
}

std::optional<std::string> ssidOfDevice(sd_bus* bus, const std::string& device) {
  sd_bus_message* reply = property(bus, device, kDeviceInterface, "DeviceType", "u");
  uint32_t type = 0;
  bool wifi = reply && sd_bus_message_read(reply, "u", &type) > 0 && type == kWifiDeviceType;
  sd_bus_message_unref(reply);
  if (!wifi) return std::nullopt;

  reply = property(bus, device, kWirelessInterface, "ActiveAccessPoint", "o");
  std::string accessPoint;
  const char* path = nullptr;
  if (reply && sd_bus_message_read(reply, "o", &path) > 0 && path) accessPoint = path;
  sd_bus_message_unref(reply);
  if (accessPoint.empty() || accessPoint == "/") return std::nullopt;  // not associated

  reply = property(bus, accessPoint, kAccessPointInterface, "Ssid", "ay");
  const void* bytes = nullptr;
  size_t size = 0;
  std::optional<std::string> ssid;
  if (reply && sd_bus_message_read_array(reply, 'y', &bytes, &size) >= 0 && size > 0) {
    ssid = std::string(static_cast<const char*>(bytes), size);
  }
  sd_bus_message_unref(reply);
  return ssid;
}

}  // namespace

std::optional<std::string> currentWirelessNetworkName() {
  auto bus = sys::DBusConnection::open(sys::DBusConnection::Bus::System);
  if (!bus) return std::nullopt;
  // Asking only when it runs keeps a bus that could start it on demand from doing so.
  if (!bus->nameHasOwner(kNetworkManager)) return std::nullopt;
  for (const auto& device : devices(bus->raw())) {
    if (auto ssid = ssidOfDevice(bus->raw(), device)) return ssid;
  }
  return std::nullopt;
}

}  // namespace net
