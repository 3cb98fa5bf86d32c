/*
 * Runs throwaway dbus-daemon processes with scripted services on them, and points the process's
 * bus environment variables at them. Each bus or fake is a child process: it is spawned, then the
 * caller blocks until the expected name has an owner on the bus, which is what ready() reports.
 * Tests steer and inspect the fakes over sd-bus, through one control connection opened on first
 * use or through a short-lived connection for a single query. A fake needs its bus running first,
 * and restarting a bus discards the fakes on it, so the test must start them again.
 */
#include "support/dbusfake/PrivateDBus.h"

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/QuietSpawn.h"
#include "support/ServiceStart.h"

namespace testsupport {

namespace {

void stop(pid_t pid) {
  // 0 marks a process that was not started. Passed to kill() it would signal the caller's whole
  // process group, and -1 everything the caller may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Waiting reaps the child, so no zombie is left and its name or socket is no longer served once
  // this returns.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// A connection to one bus by its address.
sd_bus* connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  sd_bus_set_address(bus, address.c_str());
  // Makes sd_bus_start() send Hello and take a unique name. Without it this would be a plain peer
  // link, and calls addressed to a service name would not be routed.
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// Opens a new connection for each probe, so it can be polled from before the daemon listens: a
// failed connect, a failed call and an unowned name all give false.
bool nameOwned(const std::string& address, const std::string& name) {
  sd_bus* bus = connect(address);
  if (!bus) return false;
  sd_bus_message* reply = nullptr;
  // sd-bus stores a "b" value in an int, not in a C++ bool.
  int has = 0;
  int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                             name.c_str());
  if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return r >= 0 && has;
}

// Waits for a condition the started process `pid` makes true, as long as it runs (a loaded
// machine starts it late).
template <typename F>
bool waitUntil(pid_t pid, F condition) {
  // An outcome other than Ready counts as a failure, so callers get one yes or no for their
  // ready_.
  return waitForService(pid, condition) == ServiceStart::Ready;
}

// Maps a fake's short name to the bus name whose owner tells that it is up. Names not listed fall
// through to NetworkManager, so a new fake needs a line here, or its start would wait for the
// wrong name.
std::string serviceName(const std::string& service) {
  if (service == "logind") return "org.freedesktop.login1";
  if (service == "screensaver") return "org.freedesktop.ScreenSaver";
  if (service == "filechooser") return "org.freedesktop.portal.Desktop";
  if (service == "avahi") return "org.freedesktop.Avahi";
  return "org.freedesktop.NetworkManager";
}

}  // namespace

PrivateBus::PrivateBus(bool anyUser) : anyUser_(anyUser) { start(); }

// Shared by the constructor and restart(). When the spawn gives pid 0, ready_ stays false, as both
// callers leave it before they get here.
void PrivateBus::start() {
  const bool anyUser = anyUser_;
  const auto socket = folder_.path / "bus";
  const auto config = folder_.path / "bus.conf";
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the daemon is spawned to read it.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:path="
                        << socket.string()
                        << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                        << (anyUser ? "    <allow user=\"*\"/>\n" : "")
                        << "  </policy>\n"
                           "</busconfig>\n";
  // Built from the folder alone, so a restarted daemon gets the same address and clients can dial
  // it again.
  address_ = "unix:path=" + socket.string();
  // It complains that it may not raise its fd limit.
  pid_ = spawnQuiet({"dbus-daemon", "--nofork", "--nosyslog", "--config-file=" + config.string()});
  if (pid_ == 0) return;
  // The daemon owns this name itself, so a yes means that it accepts connections and answers
  // calls.
  ready_ = waitUntil(pid_, [&] { return nameOwned(address_, "org.freedesktop.DBus"); });
}

PrivateBus::~PrivateBus() { stop(pid_); }

bool PrivateBus::restart(const std::function<void()>& whileDown) {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Reaped before whileDown runs, so the old daemon is really gone by then.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // During whileDown, pid() gives 0 and ready() false. Should the callback throw, the destructor
  // finds no pid and won't signal one that was already reaped.
  pid_ = 0;
  ready_ = false;
  if (whileDown) whileDown();
  // The new daemon takes the socket's path over from the killed one's.
  start();
  return ready_;
}

PrivateSessionBus::PrivateSessionBus() {
  // With no bus the environment stays as it was; the destructor makes the same test, so it only
  // puts back what was changed here.
  if (!bus_.ready()) return;
  // hadSaved_ tells a variable that was unset from one that was set but empty, so each is put back
  // as it was.
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old, hadSaved_ = true;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
  if (!bus_.ready()) return;
  if (hadSaved_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

// Keeps a reference to the bus, which must therefore outlive the fake. For "avahi" the constructor
// returns with ready_ true once org.freedesktop.Avahi is owned on that bus.
FakeService::FakeService(const PrivateBus& bus, const std::string& service,
                         const std::vector<std::string>& options)
    : bus_(bus), service_(service) {
  // Debian's interpreter, which has the D-Bus and GLib bindings (not one found first on PATH).
  std::vector<std::string> args{"/usr/bin/python3", KORVIA_FAKE_DBUS_SERVICES, bus.address(),
                                service};
  // Options follow the bus address and the service name, so {"--ssid", "Home"} arrives as the last
  // two arguments.
  args.insert(args.end(), options.begin(), options.end());
  pid_ = spawnQuiet(args, /*keepErrors=*/true);
  if (pid_ == 0) return;
  ready_ = waitUntil(pid_, [&] { return nameOwned(bus.address(), serviceName(service)); });
}

FakeService::~FakeService() { stop(pid_); }

// Both buses are members, so their daemons have been started and waited for before this body runs.
// The variables are replaced even when a bus failed to start, so callers check ready().
PrivateBuses::PrivateBuses() {
  if (const char* v = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    hadSystem_ = true;
    savedSystem_ = v;
  }
  if (const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    hadSession_ = true;
    savedSession_ = v;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
}

// The connection and the fakes go first, while both daemons still run: the buses are members and
// are destroyed only after this body.
PrivateBuses::~PrivateBuses() {
  if (control_) sd_bus_flush_close_unref(control_);
  networkManager_.reset();
  fakes_.clear();
  if (hadSystem_) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", savedSystem_.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  if (hadSession_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", savedSession_.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

bool PrivateBuses::startLogind(const std::vector<std::string>& options) {
  // A fake that did not get ready stays in the list too, so stop() or the destructor still ends
  // its process.
  fakes_.push_back(std::make_unique<FakeService>(system, "logind", options));
  return fakes_.back()->ready();
}

bool PrivateBuses::startScreenSaver(const std::vector<std::string>& options) {
  fakes_.push_back(std::make_unique<FakeService>(session, "screensaver", options));
  return fakes_.back()->ready();
}

bool PrivateBuses::startNetworkManager(const std::vector<std::string>& options) {
  // Held in a pointer of its own and not in fakes_, which is why stop(), pidOf() and restart()
  // each handle it apart.
  networkManager_ = std::make_unique<FakeService>(system, "networkmanager", options);
  return networkManager_->ready();
}

void PrivateBuses::stopNetworkManager() { networkManager_.reset(); }

bool PrivateBuses::controlNetworkManager(const char* method, const char* signature,
                                         const void* value) {
  return controlFake("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                     "org.korvia.FakeNetworkManager", method, signature, value);
}

bool PrivateBuses::announceSleep(bool start) {
  // Widened to int because sd-bus reads a "b" argument through an int pointer; the address of a
  // bool would make it read past the end.
  int value = start;
  return controlFake("org.freedesktop.login1", "/org/freedesktop/login1", "org.korvia.FakeLogind",
                     "AnnounceSleep", "b", &value);
}

// Only the first character of the signature is used, and value must match it: the character
// pointer itself for "s", the address of an int for "b". A null signature sends no argument. An
// error reply gives false, as does no answer within 5 s (the limit is in microseconds).
bool PrivateBuses::controlFake(const char* service, const char* path, const char* interface,
                               const char* method, const char* signature, const void* value) {
  // Opened on first use and then kept; restart() clears it when the system bus is replaced, so the
  // next call dials the new daemon.
  if (!control_) control_ = connect(system.address());
  if (!control_) return false;
  sd_bus_message* m = nullptr;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_call(control_, &m, service, path, interface, method);
  // Each step runs only if the one before it succeeded, so the first error falls through to the
  // cleanup and the result. The unref calls accept null.
  if (r >= 0 && signature) r = sd_bus_message_append_basic(m, signature[0], value);
  if (r >= 0) r = sd_bus_call(control_, m, 5'000'000, nullptr, &reply);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  return r >= 0;
}

bool PrivateBuses::setWifiName(const std::string& ssid) {
  return controlNetworkManager("SetSsid", "s", ssid.c_str());
}

bool PrivateBuses::setWifiAssociated(bool associated) {
  int value = associated;
  return controlNetworkManager("SetAssociated", "b", &value);
}

bool PrivateBuses::setWifiSignal(bool strong) {
  int value = strong;
  return controlNetworkManager("SetSignal", "b", &value);
}

std::optional<PrivateBuses::NetworkManagerCounts> PrivateBuses::networkManagerCounts() {
  // Uses the kept connection, since a new one for each query would itself add to the connections
  // being counted.
  if (!control_) control_ = connect(system.address());
  if (!control_) return std::nullopt;
  sd_bus_message* reply = nullptr;
  NetworkManagerCounts counts;
  int r = sd_bus_call_method(control_, "org.freedesktop.NetworkManager",
                             "/org/freedesktop/NetworkManager", "org.korvia.FakeNetworkManager",
                             "Counts", nullptr, &reply, "");
  if (r >= 0) {
    // Values are stored in the order of the reply: connections, NameHasOwner calls, calls to the
    // fake's objects.
    r = sd_bus_message_read(reply, "uuu", &counts.connections, &counts.nameHasOwner, &counts.calls);
  }
  sd_bus_message_unref(reply);
  if (r < 0) return std::nullopt;
  return counts;
}

bool PrivateBuses::startAvahi(const std::vector<std::string>& options) {
  fakes_.push_back(std::make_unique<FakeService>(system, "avahi", options));
  return fakes_.back()->ready();
}

// Asks over a connection of its own. A failed connection or call gives an empty list, just like a
// fake that announces nothing.
std::vector<std::tuple<std::string, std::string, uint16_t>> PrivateBuses::avahiServices() {
  std::vector<std::tuple<std::string, std::string, uint16_t>> out;
  sd_bus* bus = connect(system.address());
  if (!bus) return out;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.Avahi", "/", "org.korvia.FakeAvahi", "Services",
                         nullptr, &reply, "") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "(ssq)") > 0) {
    const char *name, *type;
    uint16_t port;
    // The read gives 0 at the end of the array. The pointers refer to memory of the reply, so the
    // strings are copied before it is released.
    while (sd_bus_message_read(reply, "(ssq)", &name, &type, &port) > 0) {
      out.emplace_back(name, type, port);
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return out;
}

void PrivateBuses::stop(const std::string& service) {
  if (service == "networkmanager") return stopNetworkManager();
  // Erasing a fake runs its destructor, which waits for the process to end. A name that matches
  // nothing is ignored.
  std::erase_if(fakes_, [&](const auto& fake) { return fake->service() == service; });
}

// Gives the first fake started under that name, or 0 when none is held.
pid_t PrivateBuses::pidOf(const std::string& service) const {
  if (service == "networkmanager") return networkManager_ ? networkManager_->pid() : 0;
  for (const auto& fake : fakes_) {
    if (fake->service() == service) return fake->pid();
  }
  return 0;
}

bool PrivateBuses::restart(PrivateBus& bus, const std::function<void()>& whileDown) {
  // The control connection belongs to the daemon about to be killed, so it is dropped first.
  if (&bus == &system && control_) {
    sd_bus_close_unref(control_);
    control_ = nullptr;
  }
  const bool restarted = bus.restart(whileDown);
  // The fakes on it ended with it (they leave when their bus does); reaped here.
  if (&bus == &system) networkManager_.reset();
  // fakes_ mixes both buses, so fakes are told apart by the bus object they refer to; those on the
  // other bus keep running.
  std::erase_if(fakes_, [&](const auto& fake) { return &fake->bus() == &bus; });
  return restarted;
}

bool PrivateBuses::restartSystemBus(const std::function<void()>& whileDown) {
  return restart(system, whileDown);
}

bool PrivateBuses::restartSessionBus(const std::function<void()>& whileDown) {
  return restart(session, whileDown);
}

bool PrivateBuses::startFileChooser(const std::vector<std::string>& options) {
  fakes_.push_back(std::make_unique<FakeService>(session, "filechooser", options));
  return fakes_.back()->ready();
}

std::vector<std::tuple<std::string, std::string, std::string, std::string>>
PrivateBuses::logindInhibitors() {
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> out;
  sd_bus* bus = connect(system.address());
  if (!bus) return out;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, &reply,
                         "") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "(ssssuu)") > 0) {
    const char *what, *who, *why, *mode;
    // Read because the signature requires them, but left out of the result.
    uint32_t uid, pid;
    while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
      out.emplace_back(what, who, why, mode);
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return out;
}

// Same pattern as logindInhibitors(), but on the session bus and through an interface of the
// fake's own.
std::vector<std::pair<std::string, std::string>> PrivateBuses::screenSaverInhibitors() {
  std::vector<std::pair<std::string, std::string>> out;
  sd_bus* bus = connect(session.address());
  if (!bus) return out;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                         "org.korvia.FakeScreenSaver", "Inhibitors", nullptr, &reply, "") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "(ss)") > 0) {
    const char *app, *reason;
    while (sd_bus_message_read(reply, "(ss)", &app, &reason) > 0) out.emplace_back(app, reason);
  }
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return out;
}

}  // namespace testsupport
