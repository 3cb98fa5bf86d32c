// The file server's announcement through the Avahi daemon's D-Bus interface on the system bus.
#include <avahi-common/alternative.h>
#include <avahi-common/malloc.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <optional>

#include "files/KRFileSharePublishing.h"
#include "platform/foundation/Log.h"
#include "platform/system/BusWatch.h"

namespace krfiles {

namespace {

constexpr const char* kAvahi = "org.freedesktop.Avahi";
constexpr const char* kEntryGroup = "org.freedesktop.Avahi.EntryGroup";
// The daemon's values: any interface, IPv4 (the server listens on IPv4 only), and the entry
// group's states.
constexpr int32_t kAnyInterface = -1;
constexpr int32_t kIPv4 = 0;
constexpr int32_t kGroupEstablished = 2;
constexpr int32_t kGroupCollision = 3;
constexpr int32_t kGroupFailure = 4;

// Whether this process sees the system's own network: the daemon announces the system's
// addresses, which are not ours inside a network namespace of our own. When the answer can't
// be read (no right to look at process 1), the process is taken to share it, as ordinary
// processes do.
bool sharesSystemNetwork() {
  struct stat own = {};
  struct stat init = {};
  if (::stat("/proc/self/ns/net", &own) != 0 || ::stat("/proc/1/ns/net", &init) != 0) {
    return true;
  }
  return own.st_ino == init.st_ino && own.st_dev == init.st_dev;
}

// The record is announced from a thread of the publisher's own (sys::BusWatch), so neither the
// system bus nor the daemon is ever waited for by the caller (the window's thread). One entry
// group per daemon instance: made, filled and committed once the daemon answers, made again
// when a new daemon (or a new bus, with a new daemon) comes. Withdrawing closes the connection,
// and the daemon frees the groups of a client that left.
class AvahiPublisher : public ServicePublisher, private sys::BusWatch {
 public:
  static constexpr int kMaxRenames = 12;

  AvahiPublisher() : BusWatch(sys::DBusConnection::Bus::System, kAvahi, "avahiPublisher") {}
  ~AvahiPublisher() override { stop(); }

  bool daemonReachable() override {
    if (sharesSystemNetwork()) return true;
    KLOG_INFO("file server not announced: this process has a network namespace of its own");
    return false;
  }

  bool publish(const ServiceRecord& record) override {
    post([this, record] {
      wanted_ = record;
      name_ = record.name;
      renames_ = 0;
      refused_ = false;
      // A group of the daemon's that carries something else starts over.
      if (!group_.empty() && filled_) resetGroup();
      reconcile();
    });
    return true;
  }

  void withdraw() override {
    post([this] {
      wanted_.reset();
      // Nothing is wanted: the connection closes, and the daemon forgets the group with it.
      forgetGroup();
    });
  }

 private:
  bool wanted() const override { return wanted_.has_value(); }
  bool settled() const override { return !busy_; }

  void connected() override {
    addMatch(std::string("type='signal',sender='") + kAvahi + "',interface='" + kEntryGroup +
                 "',member='StateChanged'",
             [this](sd_bus_message* m) { groupStateChanged(m); });
  }

  void serviceChanged() override {
    // A group belongs to the daemon instance that made it: gone with it.
    forgetGroup();
    if (service() == Service::Absent && wanted_) {
      KLOG_INFO("file server not announced while no Avahi daemon answers on the system bus");
    }
    refused_ = false;
    reconcile();
  }

  void forgetGroup() {
    group_.clear();
    filled_ = false;
    busy_ = false;
  }

  // The next step toward the wanted record, one call at a time.
  void reconcile() {
    if (!wanted_ || busy_ || refused_ || service() != Service::Present) return;
    if (group_.empty()) {
      call(newCall("/", "org.freedesktop.Avahi.Server", "EntryGroupNew"),
           [this](sd_bus_message* reply) {
             const char* path = nullptr;
             if (sd_bus_message_read(reply, "o", &path) < 0 || !path)
               return refuse("no entry group");
             group_ = path;
           });
      return;
    }
    if (!filled_) addService();
  }

  void addService() {
    sd_bus_message* m = newCall(group_.c_str(), kEntryGroup, "AddService");
    // Interface, protocol, flags, name, type, domain and host (the daemon's own), port, and no
    // text records.
    if (m && (sd_bus_message_append(m, "iiussssq", kAnyInterface, kIPv4, uint32_t(0), name_.c_str(),
                                    wanted_->type.c_str(), "", "", wanted_->port) < 0 ||
              sd_bus_message_append(m, "aay", 0) < 0)) {
      sd_bus_message_unref(m);
      m = nullptr;
    }
    busy_ = send(m, [this](sd_bus_message* reply) {
      busy_ = false;
      std::string why;
      if (failed(reply, &why)) {
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        if (sd_bus_error_has_name(error, "org.freedesktop.Avahi.CollisionError") && rename()) {
          return reconcile();
        }
        return refuse(why);
      }
      call(newCall(group_.c_str(), kEntryGroup, "Commit"),
           [this](sd_bus_message*) { filled_ = true; });
    });
  }

  // A call whose success `then` takes; a failure is the daemon's refusal.
  void call(sd_bus_message* m, std::function<void(sd_bus_message*)> then) {
    busy_ = send(m, [this, then = std::move(then)](sd_bus_message* reply) {
      busy_ = false;
      std::string why;
      if (failed(reply, &why)) return refuse(why);
      then(reply);
      reconcile();
    });
  }

  void resetGroup() {
    filled_ = false;
    call(newCall(group_.c_str(), kEntryGroup, "Reset"), [](sd_bus_message*) {});
  }

  void refuse(const std::string& why) {
    KLOG_INFO("file server not announced: %s", why.c_str());
    refused_ = true;  // until a new daemon comes
  }

  void groupStateChanged(sd_bus_message* m) {
    const char* path = sd_bus_message_get_path(m);
    int32_t state = 0;
    if (!path || group_ != path || sd_bus_message_read(m, "i", &state) < 0 || !wanted_) return;
    if (state == kGroupEstablished) {
      KLOG_INFO("file server announced as \"%s\" (%s, port %u)", name_.c_str(),
                wanted_->type.c_str(), unsigned(wanted_->port));
    } else if (state == kGroupCollision) {
      // Another host took the name since: the next free one.
      if (rename()) {
        resetGroup();
      } else {
        refuse("the name is taken");
      }
    } else if (state == kGroupFailure) {
      refuse("the daemon could not announce it");
    }
  }

  // Another host holds the name: "Name #2", "Name #3", ... up to a limit.
  bool rename() {
    if (++renames_ > kMaxRenames) return false;
    char* next = avahi_alternative_service_name(name_.c_str());
    if (!next) return false;
    name_ = next;
    avahi_free(next);
    return true;
  }

  // The thread's.
  std::optional<ServiceRecord> wanted_;
  std::string name_;  // the record's name, or the one it was renamed to
  int renames_ = 0;
  std::string group_;    // the daemon's entry group, empty: none yet
  bool filled_ = false;  // the group holds the record (committed)
  bool busy_ = false;    // a call in flight
  bool refused_ = false;
};

}  // namespace

std::unique_ptr<ServicePublisher> makeAvahiPublisher() {
  return std::make_unique<AvahiPublisher>();
}

}  // namespace krfiles
