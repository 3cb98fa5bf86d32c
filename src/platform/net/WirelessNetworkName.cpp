/*
 * Keeps a current copy of the Wi-Fi network's name by asking NetworkManager over D-Bus and
 * listening for signals that may change the answer. A single thread owns the connection: it
 * connects, subscribes, reads, then alternates between waiting for signals and reading again.
 * Signal callbacks only set a flag, and the thread's loop does the reading. The result is kept
 * under a mutex for other threads, and the change handler runs outside that lock. Losing the bus
 * clears the name and leads to a new attempt after a pause.
 */
#include "platform/net/WirelessNetworkName.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"
#include "platform/system/DBusConnection.h"

namespace net {

namespace {

// The service name is also the name of its main object's interface, so it stands for both in the
// GetDevices call and in the match rules.
constexpr const char* kNetworkManager = "org.freedesktop.NetworkManager";
constexpr const char* kNetworkManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWirelessInterface = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPointInterface = "org.freedesktop.NetworkManager.AccessPoint";
// NM_DEVICE_TYPE_WIFI.
constexpr uint32_t kWifiDeviceType = 2;

// Reads a property into a reply positioned at its value; null on failure.
sd_bus_message* property(sd_bus* bus, const std::string& path, const char* interface,
                         const char* name, const char* type) {
  // The error's details are not used: failure shows in the return code, and the error is freed on
  // both paths. A non-null reply belongs to the caller, who must unref it.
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

// Serves strings ('s') and object paths ('o'), which are both read as a C string. Any failure
// gives an empty string, which callers treat as no value.
std::string stringProperty(sd_bus* bus, const std::string& path, const char* interface,
                           const char* name, char type) {
  const char signature[] = {type, '\0'};
  sd_bus_message* reply = property(bus, path, interface, name, signature);
  const char* value = nullptr;
  std::string out;
  // The value points into the reply, so it is copied before the reply is released.
  if (reply && sd_bus_message_read_basic(reply, type, &value) > 0 && value) out = value;
  sd_bus_message_unref(reply);
  return out;
}

// The object paths of all network devices, in the order NetworkManager lists them. That order
// decides which Wi-Fi device supplies the name when several are associated. A failed call gives an
// empty list.
std::vector<std::string> devices(sd_bus* bus) {
  std::vector<std::string> out;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, kNetworkManager, kNetworkManagerPath, kNetworkManager,
                             "GetDevices", &error, &reply, "");
  sd_bus_error_free(&error);
  if (r >= 0 && sd_bus_message_enter_container(reply, 'a', "o") > 0) {
    const char* path = nullptr;
    while (sd_bus_message_read(reply, "o", &path) > 0) out.emplace_back(path);
  }
  sd_bus_message_unref(reply);
  return out;
}

// A device whose type cannot be read, for instance because it has just been removed, counts as not
// Wi-Fi.
bool isWifi(sd_bus* bus, const std::string& device) {
  sd_bus_message* reply = property(bus, device, kDeviceInterface, "DeviceType", "u");
  uint32_t type = 0;
  bool wifi = reply && sd_bus_message_read(reply, "u", &type) > 0 && type == kWifiDeviceType;
  sd_bus_message_unref(reply);
  return wifi;
}

// An SSID is an array of bytes with no terminator and no promised encoding, so it is copied by
// length and may hold a zero byte or invalid UTF-8. An empty one counts as no name.
std::optional<std::string> ssidOf(sd_bus* bus, const std::string& accessPoint) {
  sd_bus_message* reply = property(bus, accessPoint, kAccessPointInterface, "Ssid", "ay");
  const void* bytes = nullptr;
  size_t size = 0;
  std::optional<std::string> ssid;
  if (reply && sd_bus_message_read_array(reply, 'y', &bytes, &size) >= 0 && size > 0) {
    ssid = std::string(static_cast<const char*>(bytes), size);
  }
  sd_bus_message_unref(reply);
  return ssid;
}

// The names of the properties a PropertiesChanged signal says changed (or invalidated), after
// its interface name, which the match has already checked.
std::vector<std::string> changedProperties(sd_bus_message* m) {
  // The signal's body is an interface name, a dictionary of changed values and a list of
  // invalidated names. They must be read in that order, since reading moves through the message.
  std::vector<std::string> names;
  const char* interface = nullptr;
  if (sd_bus_message_read(m, "s", &interface) < 0) return names;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* name = nullptr;
      // The value is of no interest but has to be skipped: an entry can be left only once it is
      // read to its end.
      if (sd_bus_message_read(m, "s", &name) < 0 || sd_bus_message_skip(m, "v") < 0) break;
      names.emplace_back(name ? name : "");
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
  }
  if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
    const char* name = nullptr;
    while (sd_bus_message_read(m, "s", &name) > 0) names.emplace_back(name ? name : "");
    sd_bus_message_exit_container(m);
  }
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The connection and what the signals have said since the last reading. The watch's thread's.
struct WirelessNetworkWatch::Bus {
  // Declared before the slots, yet still open when they are released, because the destructor's
  // body runs before any member is destroyed.
  std::unique_ptr<sys::DBusConnection> connection;
  std::vector<sd_bus_slot*> slots;  // released before the connection closes
  bool networkManagerRuns = false;
  bool readWanted = false;
  std::vector<std::string> accessPoints;  // the Wi-Fi devices' active ones at the last reading

  ~Bus() {
    for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
  }

  // Carries the name, its old owner and its new one. An empty new owner means NetworkManager has
  // left the bus, so the next reading clears the name; a non-empty one means it has started or was
  // replaced.
  static int ownerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Bus*>(userdata);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
    self->networkManagerRuns = after && *after;
    self->readWanted = true;
    return 0;
  }
  static int devicesChanged(sd_bus_message*, void* userdata, sd_bus_error*) {
    static_cast<Bus*>(userdata)->readWanted = true;
    return 0;
  }
  static int wirelessChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // The signal also reports other properties of the device, which would otherwise cause needless
    // readings.
    if (contains(changedProperties(m), "ActiveAccessPoint")) {
      static_cast<Bus*>(userdata)->readWanted = true;
    }
    return 0;
  }
  // Access points change often (their strength); only the name of an active one matters.
  static int accessPointChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Bus*>(userdata);
    const char* path = sd_bus_message_get_path(m);
    // The match covers every access point in range, so the path is compared with those in use
    // before the signal's contents are parsed.
    if (path && contains(self->accessPoints, path) && contains(changedProperties(m), "Ssid")) {
      self->readWanted = true;
    }
    return 0;
  }

  // The callback receives this object's address, so a Bus must not move while it has slots; it
  // lives behind a unique_ptr for that reason.
  bool match(const std::string& rule, sd_bus_message_handler_t handler) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match(connection->raw(), &slot, rule.c_str(), handler, this) < 0) return false;
    slots.push_back(slot);
    return true;
  }
};

WirelessNetworkWatch::WirelessNetworkWatch() = default;

WirelessNetworkWatch::~WirelessNetworkWatch() { stop(); }

void WirelessNetworkWatch::start(ChangeHandler changed) {
  // A second call while the thread exists is ignored, and its handler is dropped.
  if (thread_.joinable()) return;
  changed_ = std::move(changed);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    KLOG_ERROR("Wi-Fi name: no eventfd (%d); the name is not followed", errno);
    // No thread will make a reading, so the first one counts as given up; otherwise
    // waitForFirstReading() would block for good.
    std::lock_guard lock(mutex_);
    firstReadingMade_ = true;
    return;
  }
  thread_ = std::thread([this] {
    foundation::useSignalStackOnThisThread();
    run();
  });
  ::pthread_setname_np(thread_.native_handle(), "wifiNameWatch");
}

// Can be called repeatedly, and without a start. It must not be called from the change handler,
// which runs on the thread being joined.
void WirelessNetworkWatch::stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  // The connection belongs to the thread, so it is torn down only after the join.
  bus_.reset();
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

// Returns a copy made under the lock, so any thread may ask and never waits for the bus.
std::optional<std::string> WirelessNetworkWatch::name() const {
  std::lock_guard lock(mutex_);
  return reading_.name;
}

WirelessNetworkWatch::Reading WirelessNetworkWatch::reading() const {
  std::lock_guard lock(mutex_);
  return reading_;
}

// Sets bus_ only when every step has succeeded. On failure the local objects release the
// connection and any matches already added, and run() tries again later.
bool WirelessNetworkWatch::connect() {
  std::string why;
  auto connection = sys::DBusConnection::open(sys::DBusConnection::Bus::System, &why);
  if (!connection) {
    KLOG_INFO("Wi-Fi name: no system bus (%s)", why.c_str());
    return false;
  }
  // Counted before the greeting, so a connection that fails in a later step is included.
  ++connections_;
  // Stoppable while the bus has not greeted us yet (a stalled bus holds that for 90 s).
  if (!connection->waitUntilRunning(wake_)) {
    KLOG_INFO("Wi-Fi name: the system bus did not take the connection");
    return false;
  }
  auto bus = std::make_unique<Bus>();
  bus->connection = std::move(connection);
  const std::string signal = "type='signal',";
  const std::string fromManager = signal + "sender='" + kNetworkManager + "',";
  const std::string propertiesOf =
      fromManager + "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='";
  const std::string managerSignal = fromManager + "path='" + kNetworkManagerPath + "',interface='" +
                                    kNetworkManager + "',member='";
  // Listening first: a change between the reading and the listening would be missed.
  bool listening =
      bus->match(signal +
                     "sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                     "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
                     kNetworkManager + "'",
                 &Bus::ownerChanged) &&
      bus->match(managerSignal + "DeviceAdded'", &Bus::devicesChanged) &&
      bus->match(managerSignal + "DeviceRemoved'", &Bus::devicesChanged) &&
      bus->match(propertiesOf + kWirelessInterface + "'", &Bus::wirelessChanged) &&
      bus->match(propertiesOf + kAccessPointInterface + "'", &Bus::accessPointChanged);
  // All five matches are required: with one missing, some changes would go unnoticed and the name
  // would become stale.
  if (!listening) {
    KLOG_WARN("Wi-Fi name: cannot listen on the system bus");
    return false;
  }
  // Asking only when it runs keeps a bus that could start it on demand from doing so.
  bus->networkManagerRuns = bus->connection->nameHasOwner(kNetworkManager);
  bus_ = std::move(bus);
  return true;
}

// Builds a complete new reading and compares it with the old one. Without a bus or NetworkManager
// it stays empty, which is how a lost connection clears the name.
void WirelessNetworkWatch::refresh(bool report) {
  Reading now;
  std::vector<std::string> accessPoints;
  if (bus_ && bus_->networkManagerRuns) {
    sd_bus* raw = bus_->connection->raw();
    for (const auto& device : devices(raw)) {
      if (!isWifi(raw, device)) continue;
      std::string accessPoint =
          stringProperty(raw, device, kWirelessInterface, "ActiveAccessPoint", 'o');
      if (accessPoint.empty() || accessPoint == "/") continue;  // not associated
      // Noted before the check for a name already found, so the access points of all associated
      // Wi-Fi devices are watched. If the first device's network loses its name, the next reading
      // can fall back on another.
      accessPoints.push_back(accessPoint);
      if (now.name) continue;
      if (auto ssid = ssidOf(raw, accessPoint)) {
        // Name and interface come from the same device. If wlan0 is associated but its SSID cannot
        // be read, and wlan1 gives "Home", the reading is "Home" on wlan1.
        now.name = ssid;
        now.interface = stringProperty(raw, device, kDeviceInterface, "Interface", 's');
      }
    }
  }
  // Replaced even when the reading turns out unchanged: moving to another access point of the same
  // network keeps the name but changes the path to watch.
  if (bus_) bus_->accessPoints = std::move(accessPoints);
  {
    std::lock_guard lock(mutex_);
    // An equal reading ends here, so the handler hears only of real changes.
    if (reading_ == now) return;
    reading_ = now;
  }
  // Called after the lock is released, so the handler may call name() or reading() without a
  // deadlock.
  if (report && changed_) changed_(now);
}

void WirelessNetworkWatch::run() {
  // The first reading that names a network is told too: whoever read the name before it (a
  // stalled bus can hold it back for long) had none.
  if (connect()) refresh(/*report=*/true);
  {
    // Set whether or not the connection succeeded, so waiters are freed even when there is no bus.
    std::lock_guard lock(mutex_);
    firstReadingMade_ = true;
  }
  firstReading_.notify_all();
  for (;;) {
    if (!bus_) {
      // No bus, or it dropped the connection: no name until it answers again.
      refresh(/*report=*/true);
      pollfd wake{wake_, POLLIN, 0};
      // Zero means the full 10 seconds passed and it is time to dial again. A write to the eventfd
      // ends the pause early, and with it the thread.
      if (::poll(&wake, 1, kRedialSeconds * 1000) != 0) return;
      if (connect()) refresh(/*report=*/true);
      continue;
    }
    if (bus_->readWanted) {
      // Cleared before the reading, so that a change signalled meanwhile asks for another one.
      // Several signals handled before this point share a single reading.
      bus_->readWanted = false;
      refresh(/*report=*/true);
      continue;
    }
    switch (bus_->connection->turn(wake_)) {
      // Leaves only the switch; the loop then checks whether a callback asked for a reading.
      case sys::DBusConnection::Turn::Ready: break;
      case sys::DBusConnection::Turn::Woken: return;
      case sys::DBusConnection::Turn::Dropped:
        KLOG_WARN("Wi-Fi name: the system bus dropped the connection");
        // The next round finds no bus, clears the name and pauses before dialling again.
        bus_.reset();
        break;
    }
  }
}

void WirelessNetworkWatch::waitForFirstReading() const {
  std::unique_lock lock(mutex_);
  // The condition is checked before sleeping and after each wake-up, so a call made after the
  // first reading returns at once.
  firstReading_.wait(lock, [&] { return firstReadingMade_; });
}

}  // namespace net
