#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/HeldProcess.h"
#include "support/TempFolder.h"

struct sd_bus;

namespace testsupport {

// A dbus-daemon of the test's own, on a socket in a private folder, stopped with the object.
// `anyUser`: any user may connect (services that refuse to run as root join it as another user).
class PrivateBus {
 public:
  explicit PrivateBus(bool anyUser = false);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  // The bus's own folder, for files a test keeps beside it.
  const std::filesystem::path& folder() const { return folder_.path; }
  // The dbus-daemon, for a test that stops it as a bus that stopped answering.
  pid_t pid() const { return pid_; }
  // The daemon killed (SIGKILL) and a new one started on the same address, as a bus that is
  // started again: its clients' connections are dropped, and those who dial again reach the new
  // one. `whileDown` runs while no bus answers there. True once the new one answers.
  bool restart(const std::function<void()>& whileDown = {});

 private:
  void start();

  TempFolder folder_{"dbus"};
  bool anyUser_ = false;
  std::string address_;
  pid_t pid_ = 0;
  bool ready_ = false;
};

// A bus that has stopped answering: its dbus-daemon stopped (SIGSTOP) until resume(). The hang
// guard lets it go after 20 s, well before the bus library gives up waiting for a new
// connection's greeting (90 s): code that waits on the bus goes on only once the guard has let
// it go, which stopped() tells.
class HeldBus : public HeldProcess {
 public:
  explicit HeldBus(const PrivateBus& bus) : HeldProcess(bus.pid(), std::chrono::seconds(20)) {}
};

// One fake service (tests/support/dbusfake/fake_services.py) on a bus; ready() once its name
// is owned. Stopped with the object.
class FakeService {
 public:
  FakeService(const PrivateBus& bus, const std::string& service,
              const std::vector<std::string>& options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;
  bool ready() const { return ready_; }
  const std::string& service() const { return service_; }
  const PrivateBus& bus() const { return bus_; }
  // The service's process, for a test that stops it as a service that stopped answering.
  pid_t pid() const { return pid_; }

 private:
  const PrivateBus& bus_;
  std::string service_;
  pid_t pid_ = 0;
  bool ready_ = false;
};

// Two private buses that the process takes for its system and session buses (through
// DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS, put back when it goes), and the fakes
// a test starts on them.
class PrivateBuses {
 public:
  PrivateBuses();
  ~PrivateBuses();
  bool ready() const { return system.ready() && session.ready(); }

  // logind on the system bus; options: "--refuse".
  bool startLogind(const std::vector<std::string>& options = {});
  // logind's PrepareForSleep signal: the computer is about to sleep (true) or has woken (false).
  bool announceSleep(bool start);
  bool startScreenSaver(const std::vector<std::string>& options = {});
  // options: "--ssid", NAME, "--not-associated".
  bool startNetworkManager(const std::vector<std::string>& options = {});
  // NetworkManager leaves the bus (its name loses its owner).
  void stopNetworkManager();

  // The NetworkManager fake's Wi-Fi, changed as NetworkManager would change it (with its
  // PropertiesChanged signal): the access point's name, the association, the signal strength
  // (a change nobody needs to read). Through one connection of the test's own, kept open.
  bool setWifiName(const std::string& ssid);
  bool setWifiAssociated(bool associated);
  bool setWifiSignal(bool strong);
  // What the fake has seen since it started: connections made to the bus (Hello calls),
  // NameHasOwner calls (to the bus), calls to its own objects.
  struct NetworkManagerCounts {
    uint32_t connections = 0, nameHasOwner = 0, calls = 0;
  };
  std::optional<NetworkManagerCounts> networkManagerCounts();
  // The desktop portal's file chooser on the session bus; options: "--record", FILE (each
  // OpenFile as a line of JSON), "--choose", PATH (the file it answers with), "--refuse" (the
  // user cancels).
  bool startFileChooser(const std::vector<std::string>& options = {});

  // The Avahi daemon on the system bus; options: "--taken", NAME (a service name another host
  // holds, so adding it collides).
  bool startAvahi(const std::vector<std::string>& options = {});
  // The services the Avahi stand-in announces now: (name, type, port).
  std::vector<std::tuple<std::string, std::string, uint16_t>> avahiServices();

  // One fake ends ("logind", "screensaver", "avahi"...): its name leaves the bus and what it
  // held goes with it, as a service that stops. Started again, it is a new instance.
  void stop(const std::string& service);
  // The process of a running fake (0: none), for a test that stops it as a service that
  // stopped answering.
  pid_t pidOf(const std::string& service) const;
  // A bus killed and started again (PrivateBus::restart); the fakes on it end with it and are
  // started again by the test, as new instances.
  bool restartSystemBus(const std::function<void()>& whileDown = {});
  bool restartSessionBus(const std::function<void()>& whileDown = {});

  // The locks the fakes hold now: logind's (what, who, why, mode) and the screen saver's
  // (application, reason). Empty when the fake does not run.
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> logindInhibitors();
  std::vector<std::pair<std::string, std::string>> screenSaverInhibitors();

  PrivateBus system;
  PrivateBus session;

 private:
  bool controlNetworkManager(const char* method, const char* signature, const void* value);
  // A method of a fake's own (one argument of a basic type, or none), on the system bus.
  bool controlFake(const char* service, const char* path, const char* interface, const char* method,
                   const char* signature, const void* value);
  bool restart(PrivateBus& bus, const std::function<void()>& whileDown);

  std::vector<std::unique_ptr<FakeService>> fakes_;
  std::unique_ptr<FakeService> networkManager_;
  sd_bus* control_ = nullptr;  // to the system bus, for the fakes' own interfaces
  std::string savedSystem_, savedSession_;
  bool hadSystem_ = false, hadSession_ = false;
};

// One private bus that the process takes for its session bus while it lives (through
// DBUS_SESSION_BUS_ADDRESS, put back when it goes); any user may connect.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  bool ready() const { return bus_.ready(); }
  const std::filesystem::path& folder() const { return bus_.folder(); }

 private:
  PrivateBus bus_{/*anyUser=*/true};
  std::string saved_;
  bool hadSaved_ = false;
};

}  // namespace testsupport
