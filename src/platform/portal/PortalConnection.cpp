#include "platform/portal/PortalConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/foundation/Log.h"

namespace portal {

namespace {

constexpr uint64_t kMethodTimeoutUsec = 5'000'000;
// A connection's first question to the portal may be the one that has the bus start it (on
// demand, and again after it crashed), which on a loaded desktop takes longer than a running
// portal takes to answer. That question waits as long as the bus itself lets a service take to
// start (dbus-daemon's default); a start that fails or takes longer, the bus answers itself.
constexpr uint64_t kServiceStartTimeoutUsec = 25'000'000;
// A portal whose start outlasts one such wait (on a desktop loaded that much, the bus gives up on
// the start while the portal still comes up) is asked again for as long as a person waits for a
// share to start; the user's Stop ends the wait sooner.
constexpr auto kPortalStartPatience = std::chrono::minutes(2);

// Whether a call failed only because no answer came in time: the bus's answer for a start that
// outlasted its limit, or sd-bus's own when the call's time ran out.
bool answeredTooLate(const sd_bus_error& e, int r) {
  return r == -ETIMEDOUT || sd_bus_error_has_name(&e, "org.freedesktop.DBus.Error.TimedOut") ||
         sd_bus_error_has_name(&e, "org.freedesktop.DBus.Error.NoReply") ||
         sd_bus_error_has_name(&e, "org.freedesktop.DBus.Error.Timeout");
}

std::string busError(const sd_bus_error& e, int r) {
  if (e.message) return e.message;
  if (e.name) return e.name;
  return "error " + std::to_string(-r);
}

int appendOptions(sd_bus_message* m, const Options& options) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const auto& [key, value] : options) {
    if (r < 0) return r;
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", key.c_str());
    if (r >= 0) {
      r = std::visit(
          [m](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
              return sd_bus_message_append(m, "v", "b", int(v));
            if constexpr (std::is_same_v<T, uint32_t>) return sd_bus_message_append(m, "v", "u", v);
            if constexpr (std::is_same_v<T, double>) return sd_bus_message_append(m, "v", "d", v);
            if constexpr (std::is_same_v<T, std::string>)
              return sd_bus_message_append(m, "v", "s", v.c_str());
          },
          value);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Reads a "(ii)" variant's contents.
int readPair(sd_bus_message* m, int32_t* a, int32_t* b) {
  int r = sd_bus_message_enter_container(m, 'v', "(ii)");
  if (r <= 0) return r < 0 ? r : -EBADMSG;
  r = sd_bus_message_read(m, "(ii)", a, b);
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int readStreamProperties(sd_bus_message* m, PortalStream* s) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    std::string k = key;
    if (k == "size") {
      r = readPair(m, &s->width, &s->height);
    } else if (k == "position") {
      r = readPair(m, &s->x, &s->y);
    } else if (k == "source_type") {
      r = sd_bus_message_read(m, "v", "u", &s->sourceType);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int readStreams(sd_bus_message* m, std::vector<PortalStream>* streams) {
  int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
  if (r < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "(ua{sv})")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
    PortalStream s;
    if ((r = sd_bus_message_read(m, "u", &s.nodeId)) < 0) return r;
    if ((r = readStreamProperties(m, &s)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    streams->push_back(s);
  }
  if (r < 0) return r;
  if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  return sd_bus_message_exit_container(m);
}

// A variant holding a string or an object path.
int readStringVariant(sd_bus_message* m, std::string* out) {
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, &type, &contents);
  if (r < 0) return r;
  if (!contents || (std::string(contents) != "s" && std::string(contents) != "o"))
    return sd_bus_message_skip(m, "v");
  const char* value = nullptr;
  r = sd_bus_message_read(m, "v", contents, &value);
  if (r >= 0 && value) *out = value;
  return r;
}

int readResponse(sd_bus_message* m, PortalResponse* out) {
  int r = sd_bus_message_read(m, "u", &out->code);
  if (r < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    std::string k = key;
    if (k == "session_handle") {
      r = readStringVariant(m, &out->sessionHandle);
    } else if (k == "restore_token") {
      r = readStringVariant(m, &out->restoreToken);
    } else if (k == "streams") {
      r = readStreams(m, &out->streams);
    } else if (k == "devices") {
      r = sd_bus_message_read(m, "v", "u", &out->devices);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

struct ResponseWait {
  bool done = false;
  bool malformed = false;
  PortalResponse response;
};

int onResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* wait = static_cast<ResponseWait*>(userdata);
  if (wait->done) return 0;
  wait->done = true;
  if (readResponse(m, &wait->response) < 0) wait->malformed = true;
  return 0;
}

sd_bus_slot* matchResponse(sd_bus* bus, const std::string& path, ResponseWait* wait) {
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal(bus, &slot, nullptr, path.c_str(), "org.freedesktop.portal.Request",
                          "Response", onResponse, wait) < 0)
    return nullptr;
  return slot;
}

// The portal's own name, and the names its desktop back ends take (GNOME's, GTK's, wlroots',
// KDE's...): the share's session lives in one of them.
constexpr const char* kPortalOwnerMatches[] = {
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.freedesktop.portal.Desktop'",
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0namespace='org.freedesktop.impl.portal.desktop'",
};

}  // namespace

std::unique_ptr<PortalConnection> PortalConnection::openSessionBus() {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    KLOG_INFO("portal: no session bus (%d)", -r);
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, kMethodTimeoutUsec);
  return std::make_unique<PortalConnection>(bus);
}

PortalConnection::PortalConnection(sd_bus* bus) : bus_(bus) {
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus_, &unique) >= 0 && unique) {
    // ":1.42" is spelled "1_42" in request paths.
    senderPath_ = unique[0] == ':' ? unique + 1 : unique;
    std::replace(senderPath_.begin(), senderPath_.end(), '.', '_');
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Every name that loses its owner while this connection lives is noted: a portal that
  // crashed answers no request and keeps no session.
  for (const char* match : kPortalOwnerMatches) {
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_match(
        bus_, &slot, match,
        [](sd_bus_message* m, void* userdata, sd_bus_error*) {
          auto* self = static_cast<PortalConnection*>(userdata);
          const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
          if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
          if (newOwner && *newOwner) return 0;  // started (again), not gone
          KLOG_WARN("portal: %s left the bus", name ? name : "?");
          self->portalGone_ = true;
          self->wakeWatch();
          return 0;
        },
        this);
    if (r >= 0) ownerSlots_.push_back(slot);
  }
}

PortalConnection::~PortalConnection() {
  for (sd_bus_slot* slot : ownerSlots_) sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void PortalConnection::drain() {
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
}

bool PortalConnection::portalGone() {
  std::lock_guard lock(mutex_);
  drain();
  return portalGone_;
}

bool PortalConnection::watchPortal() {
  const int busFd = sd_bus_get_fd(bus_);
  while (true) {
    {
      std::lock_guard lock(mutex_);
      // Everything read so far, this connection's own answers and input calls aside.
      drain();
      if (portalGone_) return true;
    }
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {busFd, POLLIN, 0}};
    if (::poll(fds, busFd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents & (POLLHUP | POLLERR)) {
      // The bus itself is gone, and the portal with it.
      portalGone_ = true;
      return true;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(wakeFd_, &count, sizeof count);
      if (!portalGone_) return false;
    }
  }
}

void PortalConnection::wakeWatch() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

std::string PortalConnection::nextToken() { return "korvia" + std::to_string(++tokenCounter_); }

uint32_t PortalConnection::interfaceVersion(const char* interface) {
  std::lock_guard lock(mutex_);
  const auto giveUp = std::chrono::steady_clock::now() + kPortalStartPatience;
  for (bool toldLate = false;;) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its compound literal
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    uint32_t version = 0;
    int r = sd_bus_message_new_method_call(bus_, &call, kPortalService, kPortalPath,
                                           "org.freedesktop.DBus.Properties", "Get");
    if (r >= 0) r = sd_bus_message_append(call, "ss", interface, "version");
    if (r >= 0) r = sd_bus_call(bus_, call, kServiceStartTimeoutUsec, &error, &reply);
    const bool late = r < 0 && answeredTooLate(error, r);
    if (r >= 0) r = sd_bus_message_read(reply, "v", "u", &version);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_error_free(&error);
    // Only a portal that is there and says its version, or one that is not there (no such
    // service, no such interface), is an answer: a slow start is not a missing portal, and
    // taking it for one would share without what the portal offers.
    if (!late || (cancel_ && cancel_->load()) || std::chrono::steady_clock::now() >= giveUp)
      return r < 0 ? 0 : version;
    if (!toldLate) {
      KLOG_WARN("portal: the desktop portal has not answered yet (%s); still waiting", interface);
      toldLate = true;
    }
  }
}

std::optional<PortalResponse> PortalConnection::request(
    const char* interface, const char* method, const std::string* session, Options options,
    const std::function<int(sd_bus_message*)>& appendBefore, std::chrono::milliseconds timeout,
    std::string* error) {
  std::lock_guard lock(mutex_);
  auto fail = [&](const std::string& why) -> std::optional<PortalResponse> {
    if (error) *error = std::string(method) + ": " + why;
    return std::nullopt;
  };
  const std::string token = nextToken();
  options["handle_token"] = token;
  const std::string expected = std::string(kPortalPath) + "/request/" + senderPath_ + "/" + token;
  // Listen before calling: the answer may come before the call's reply.
  ResponseWait wait;
  sd_bus_slot* slot = matchResponse(bus_, expected, &wait);
  sd_bus_slot* otherSlot = nullptr;
  if (!slot) return fail("cannot listen for the answer");

  sd_bus_message* m = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error e{};
  int r = sd_bus_message_new_method_call(bus_, &m, kPortalService, kPortalPath, interface, method);
  if (r >= 0 && session) r = sd_bus_message_append(m, "o", session->c_str());
  if (r >= 0 && appendBefore) r = appendBefore(m);
  if (r >= 0) r = appendOptions(m, options);
  if (r >= 0) r = sd_bus_call(bus_, m, kMethodTimeoutUsec, &e, &reply);
  std::string why;
  if (r < 0) {
    why = busError(e, r);
  } else {
    const char* handle = nullptr;
    if (sd_bus_message_read(reply, "o", &handle) >= 0 && handle && expected != handle)
      otherSlot = matchResponse(bus_, handle, &wait);  // a portal that names requests its way
  }
  sd_bus_error_free(&e);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (why.empty() && !wait.done) {
    r = sd_bus_process(bus_, nullptr);
    if (r < 0) {
      why = "bus lost";
      break;
    }
    if (r > 0) continue;
    if (cancel_ && cancel_->load()) {
      why = "cancelled";
      break;
    }
    if (portalGone_) {
      why = "the desktop portal went away";
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      why = "no answer in time";
      break;
    }
    // In slices, so that a cancel is seen while the user still looks at the portal's dialog.
    sd_bus_wait(bus_, uint64_t(std::min<int64_t>(left.count(), 100'000)));
  }
  sd_bus_slot_unref(slot);
  sd_bus_slot_unref(otherSlot);
  if (!why.empty()) return fail(why);
  if (wait.malformed) return fail("malformed answer");
  return wait.response;
}

std::string PortalConnection::createSession(const char* interface,
                                            std::chrono::milliseconds timeout, std::string* error) {
  Options options;
  options["session_handle_token"] = "korviasession" + std::to_string(++tokenCounter_);
  auto response = request(interface, "CreateSession", nullptr, options, nullptr, timeout, error);
  if (!response) return {};
  if (response->code != 0 || response->sessionHandle.empty()) {
    if (error) *error = "CreateSession refused (" + std::to_string(response->code) + ")";
    return {};
  }
  return response->sessionHandle;
}

std::optional<PortalResponse> PortalConnection::sessionRequest(
    const char* interface, const char* method, const std::string& session, const Options& options,
    std::chrono::milliseconds timeout, std::string* error) {
  return request(interface, method, &session, options, nullptr, timeout, error);
}

std::optional<PortalResponse> PortalConnection::start(const char* interface,
                                                      const std::string& session,
                                                      std::chrono::milliseconds timeout,
                                                      std::string* error) {
  return request(
      interface, "Start", &session, {},
      [](sd_bus_message* m) { return sd_bus_message_append(m, "s", ""); }, timeout, error);
}

int PortalConnection::openPipeWireRemote(const std::string& session, std::string* error) {
  std::lock_guard lock(mutex_);
  sd_bus_error e{};
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus_, kPortalService, kPortalPath, kScreenCastInterface,
                             "OpenPipeWireRemote", &e, &reply, "oa{sv}", session.c_str(), 0);
  int fd = -1;
  if (r >= 0) {
    int received = -1;
    r = sd_bus_message_read(reply, "h", &received);
    // The descriptor belongs to the message; keep a copy of our own.
    if (r >= 0) fd = fcntl(received, F_DUPFD_CLOEXEC, 3);
  }
  if (fd < 0 && error) *error = "OpenPipeWireRemote: " + busError(e, r);
  sd_bus_error_free(&e);
  sd_bus_message_unref(reply);
  return fd;
}

bool PortalConnection::notify(const char* method, const std::string& session,
                              const std::function<int(sd_bus_message*)>& append) {
  std::lock_guard lock(mutex_);
  // Read what queued up meanwhile (a portal that left is noted).
  drain();
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &m, kPortalService, kPortalPath,
                                         kRemoteDesktopInterface, method);
  if (r >= 0) r = sd_bus_message_append(m, "o", session.c_str());
  if (r >= 0) r = appendOptions(m, {});
  if (r >= 0) r = append(m);
  if (r >= 0) r = sd_bus_message_set_expect_reply(m, 0);
  if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
  if (r >= 0) r = sd_bus_flush(bus_);
  sd_bus_message_unref(m);
  return r >= 0;
}

void PortalConnection::closeSession(const std::string& session) {
  // A portal that went away took its sessions along; asking would only start it again.
  if (session.empty() || portalGone_) return;
  std::lock_guard lock(mutex_);
  sd_bus_error e{};
  sd_bus_call_method(bus_, kPortalService, session.c_str(), "org.freedesktop.portal.Session",
                     "Close", &e, nullptr, "");
  sd_bus_error_free(&e);
}

}  // namespace portal
