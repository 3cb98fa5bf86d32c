// The file server's announcement through the Avahi daemon (avahi-client over the system bus).
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <sys/stat.h>

#include "files/KRFileSharePublishing.h"
#include "platform/foundation/Log.h"

namespace krfiles {

namespace {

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

class AvahiPublisher : public ServicePublisher {
 public:
  static constexpr int kMaxRenames = 12;

  ~AvahiPublisher() override {
    // The poll thread ends first; then nothing else touches the objects.
    if (poll_) avahi_threaded_poll_stop(poll_);
    if (group_) avahi_entry_group_free(group_);
    if (client_) avahi_client_free(client_);
    if (poll_) avahi_threaded_poll_free(poll_);
  }

  bool daemonReachable() override {
    if (client_) return true;
    if (tried_) return false;
    tried_ = true;
    if (!sharesSystemNetwork()) {
      KLOG_INFO("file server not announced: this process has a network namespace of its own");
      return false;
    }
    poll_ = avahi_threaded_poll_new();
    if (!poll_) return false;
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                               &AvahiPublisher::clientChanged, this, &error);
    if (!client_) {
      // No daemon (or no system bus): the receiver learns the address from the text command.
      KLOG_INFO("file server not announced: %s", avahi_strerror(error));
      avahi_threaded_poll_free(poll_);
      poll_ = nullptr;
      return false;
    }
    if (avahi_threaded_poll_start(poll_) < 0) {
      avahi_client_free(client_);
      client_ = nullptr;
      avahi_threaded_poll_free(poll_);
      poll_ = nullptr;
      return false;
    }
    return true;
  }

  bool publish(const ServiceRecord& record) override {
    if (!client_) return false;
    avahi_threaded_poll_lock(poll_);
    record_ = record;
    renames_ = 0;
    bool ok = addService();
    avahi_threaded_poll_unlock(poll_);
    return ok;
  }

  void withdraw() override {
    if (!client_) return;
    avahi_threaded_poll_lock(poll_);
    if (group_) avahi_entry_group_reset(group_);
    avahi_threaded_poll_unlock(poll_);
  }

 private:
  // Under the poll's lock (or on its thread, where callbacks hold it).
  bool addService() {
    if (!group_) group_ = avahi_entry_group_new(client_, &AvahiPublisher::groupChanged, this);
    if (!group_) return false;
    for (;;) {
      int rc = avahi_entry_group_add_service(
          group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0), record_.name.c_str(),
          record_.type.c_str(), nullptr, nullptr, record_.port, nullptr);
      if (rc == AVAHI_ERR_COLLISION && rename()) continue;
      if (rc < 0) {
        KLOG_INFO("file server not announced: %s", avahi_strerror(rc));
        return false;
      }
      return avahi_entry_group_commit(group_) >= 0;
    }
  }

  // Another host holds the name: "Name #2", "Name #3", ... up to a limit.
  bool rename() {
    if (++renames_ > kMaxRenames) return false;
    char* next = avahi_alternative_service_name(record_.name.c_str());
    if (!next) return false;
    record_.name = next;
    avahi_free(next);
    return true;
  }

  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
    auto* self = static_cast<AvahiPublisher*>(data);
    if (state != AVAHI_ENTRY_GROUP_COLLISION || group != self->group_) return;
    avahi_entry_group_reset(group);
    if (self->rename()) self->addService();
  }

  static void clientChanged(AvahiClient*, AvahiClientState, void*) {}

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  ServiceRecord record_;
  int renames_ = 0;
  bool tried_ = false;
};

}  // namespace

std::unique_ptr<ServicePublisher> makeAvahiPublisher() {
  return std::make_unique<AvahiPublisher>();
}

}  // namespace krfiles
