#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace portal {

inline constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kScreenCastInterface = "org.freedesktop.portal.ScreenCast";
inline constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";

// The values this program puts into a portal call's options (a{sv}).
using OptionValue = std::variant<bool, uint32_t, double, std::string>;
using Options = std::map<std::string, OptionValue>;

// One PipeWire stream a started session offers.
struct PortalStream {
  uint32_t nodeId = 0;
  int32_t x = 0, y = 0;           // "position", where the compositor tells it
  int32_t width = 0, height = 0;  // "size" in logical pixels
  uint32_t sourceType = 0;
};

// What a portal request answered, from its Response signal.
struct PortalResponse {
  uint32_t code = 2;  // 0 granted, 1 cancelled by the user, 2 failed
  std::string sessionHandle;
  std::vector<PortalStream> streams;
  uint32_t devices = 0;
  std::string restoreToken;
};

// The desktop portal on the session bus, through sd-bus. Requests wait for their Response
// signal (the portal answers once the user chose in its own dialog). Calls from any thread,
// one at a time.
class PortalConnection {
 public:
  // Null when there is no session bus.
  static std::unique_ptr<PortalConnection> openSessionBus();
  ~PortalConnection();
  PortalConnection(const PortalConnection&) = delete;
  PortalConnection& operator=(const PortalConnection&) = delete;

  // The interface's "version" property, 0 when the portal or the interface is missing. Waits
  // for a portal that the bus is starting, however slowly, for up to two minutes (less when
  // the cancel flag is set meanwhile).
  uint32_t interfaceVersion(const char* interface);

  // CreateSession on the interface; the session's handle, or empty (the reason in *error).
  std::string createSession(const char* interface, std::chrono::milliseconds timeout,
                            std::string* error);
  // A request on a session (SelectDevices, SelectSources): the portal's answer, or nothing
  // when it never came or the call failed.
  std::optional<PortalResponse> sessionRequest(const char* interface, const char* method,
                                               const std::string& session, const Options& options,
                                               std::chrono::milliseconds timeout,
                                               std::string* error);
  // Start (with an empty parent window).
  std::optional<PortalResponse> start(const char* interface, const std::string& session,
                                      std::chrono::milliseconds timeout, std::string* error);
  // ScreenCast.OpenPipeWireRemote: a file descriptor the caller owns, or -1.
  int openPipeWireRemote(const std::string& session, std::string* error);
  // A RemoteDesktop Notify* call on the session with empty options; `append` adds the
  // arguments after them. Not waited for: input must not stall on the bus.
  bool notify(const char* method, const std::string& session,
              const std::function<int(sd_bus_message*)>& append);
  // Session.Close; safe on an empty handle.
  void closeSession(const std::string& session);
  // A flag another thread may set to end a request's wait early (it then fails).
  void setCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }

  // Whether the portal, or one of the desktop's back ends it relies on, left the bus since this
  // connection was opened (it crashed or was stopped). A request waiting for the user's answer
  // then fails at once, as nobody will answer it; a running share has lost its session.
  // Reads what the bus has delivered so far first.
  bool portalGone();
  // Waits until the portal is gone (true) or wakeWatch() is called (false). Other calls may
  // run meanwhile: the bus is read only between them.
  bool watchPortal();
  // Ends a watchPortal() in progress, or the next one, at once.
  void wakeWatch();

  explicit PortalConnection(sd_bus* bus);

 private:
  void drain();  // with mutex_ held
  std::optional<PortalResponse> request(const char* interface, const char* method,
                                        const std::string* session, Options options,
                                        const std::function<int(sd_bus_message*)>& appendBefore,
                                        std::chrono::milliseconds timeout, std::string* error);
  std::string nextToken();

  std::mutex mutex_;
  sd_bus* bus_;
  std::string senderPath_;  // the unique name as request paths spell it
  uint32_t tokenCounter_ = 0;
  const std::atomic<bool>* cancel_ = nullptr;
  std::atomic<bool> portalGone_{false};
  int wakeFd_ = -1;  // an eventfd that ends a watch
  std::vector<sd_bus_slot*> ownerSlots_;
};

}  // namespace portal
