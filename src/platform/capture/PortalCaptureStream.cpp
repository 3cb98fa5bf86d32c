#include "platform/capture/PortalCaptureStream.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/capture/PipeWireStreamReader.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/portal/CastSession.h"
#include "platform/portal/DisplaySession.h"
#include "platform/portal/PortalConnection.h"

namespace capture {

namespace {

constexpr uint32_t kPortalSourceMonitor = 1;
constexpr uint32_t kPortalSourceWindow = 2;
constexpr uint32_t kPortalCursorHidden = 1;
constexpr uint32_t kPortalCursorEmbedded = 2;
constexpr uint32_t kPortalPersistUntilRevoked = 2;
constexpr uint32_t kPortalDeviceKeyboard = 1;
constexpr uint32_t kPortalDevicePointer = 2;
constexpr auto kPortalRequestTimeout = std::chrono::seconds(10);
constexpr auto kPortalChoiceTimeout = std::chrono::minutes(2);
// How long a screen cast session the portal refuses is asked for again. A portal refuses it
// while the desktop's back end it hands the call to is still starting (started again by the
// bus after it crashed, or for the first time), which on a loaded desktop takes seconds; a
// portal that lists screen casts has no other reason to refuse one.
constexpr auto kScreenCastSessionPatience = std::chrono::minutes(1);
constexpr auto kRefusedSessionPause = std::chrono::milliseconds(500);

foundation::Error portalCaptureError(int code, std::string message) {
  return foundation::Error{kCaptureErrorDomain, code, std::move(message)};
}

media::MediaTime portalUptimeNow() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return media::MediaTime::make(us, 1000000);
}

}  // namespace

struct PortalCaptureStream::Session {
  std::shared_ptr<portal::PortalConnection> bus;
  std::string handle;
  std::unique_ptr<PipeWireStreamReader> reader;
  std::shared_ptr<const portal::CastSession> remote;  // what remote control posts on

  ~Session() {
    if (remote) portal::withdrawCastSession(remote.get());
    reader.reset();  // waits for PipeWire's thread
    if (bus) bus->closeSession(handle);
  }
};

PortalCaptureStream::PortalCaptureStream(ContentFilter filter, StreamConfiguration config,
                                         CaptureStreamDelegate* delegate,
                                         std::shared_ptr<foundation::DispatchQueue> sampleQueue,
                                         std::function<bool()> remoteControlWanted)
    : config_(config),
      remoteControlWanted_(std::move(remoteControlWanted)),
      delivery_(delegate, std::move(sampleQueue)),
      filter_(std::move(filter)) {}

PortalCaptureStream::~PortalCaptureStream() { stopCapture(nullptr); }

void PortalCaptureStream::startCapture(CaptureCompletion completion) {
  ContentFilter filter;
  {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_) {
      if (completion)
        completion(portalCaptureError(kCaptureFailedToStart, "stream already started"));
      return;
    }
    started_ = true;
    filter = filter_;
  }
  starter_ = std::thread([this, filter, completion = std::move(completion)] {
    foundation::useSignalStackOnThisThread();
    run(filter, completion);
  });
}

void PortalCaptureStream::run(ContentFilter filter, CaptureCompletion started) {
  auto error = start(filter);
  if (error)
    KLOG_WARN("capture: the desktop portal's screen cast failed: %s", error->message.c_str());
  if (started) started(error);
  if (error) return;
  // The share lasts as long as its portal: one that goes away (crashed, stopped) has taken the
  // session with it, though the compositor's stream may run on.
  std::shared_ptr<portal::PortalConnection> bus;
  {
    std::lock_guard lock(mutex_);
    if (!session_ || starterEnding_) return;
    bus = session_->bus;
  }
  if (!bus->watchPortal()) return;
  delivery_.queue()->async([weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->endWithError(portalCaptureError(kCaptureServiceLost, "the desktop portal went away"));
  });
}

std::optional<foundation::Error> PortalCaptureStream::start(const ContentFilter& filter) {
  auto session = std::make_unique<Session>();
  session->bus = portal::PortalConnection::openSessionBus();
  if (!session->bus) return portalCaptureError(kCaptureNoServer, "no session bus");
  // A stop while the user still looks at the portal's dialog ends the wait.
  session->bus->setCancelFlag(&delivery_.stopFlag());
  auto& bus = *session->bus;
  std::string error;
  // Why a portal call brought nothing: a stop, a portal that left, or its own refusal.
  auto failed = [&](const std::string& why) {
    if (delivery_.stopRequested()) return portalCaptureError(kCaptureFailedToStart, "stopped");
    if (bus.portalGone()) return portalCaptureError(kCaptureServiceLost, why);
    return portalCaptureError(kCaptureFailedToStart, why);
  };

  const uint32_t screenCastVersion = bus.interfaceVersion(portal::kScreenCastInterface);
  const uint32_t remoteVersion = bus.interfaceVersion(portal::kRemoteDesktopInterface);
  const bool remoteControlWanted = remoteControlWanted_ && remoteControlWanted_();
  auto plan = portal::planCastSession(screenCastVersion, remoteVersion, remoteControlWanted);
  auto createSession = [&](const char* interface) {
    std::string handle;
    // A desktop back end that the bus starts again (after it crashed) refuses the very call
    // that started it, and the calls that come while it starts: a refused session is asked for
    // once more, and a screen cast for as long as a back end takes to start. A remote desktop
    // that the portal lists may be refused for good (on another compositor than the back end's
    // own), and a screen cast without remote control follows it. No dialog shows before Start.
    const bool screenCast = std::string(interface) == portal::kScreenCastInterface;
    const auto giveUp = std::chrono::steady_clock::now() + kScreenCastSessionPatience;
    for (int attempt = 0; handle.empty(); ++attempt) {
      if (attempt >= 2) {
        if (!screenCast || std::chrono::steady_clock::now() >= giveUp) break;
        // A pause between questions, cut short by a stop.
        const auto resume = std::chrono::steady_clock::now() + kRefusedSessionPause;
        while (!delivery_.stopRequested() && std::chrono::steady_clock::now() < resume)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (attempt > 0 && (delivery_.stopRequested() || bus.portalGone())) break;
      handle = bus.createSession(interface, kPortalRequestTimeout, &error);
    }
    return handle;
  };
  using Kind = portal::CastSessionPlan::Kind;
  if (plan.kind == Kind::RemoteDesktop) {
    session->handle = createSession(portal::kRemoteDesktopInterface);
    if (session->handle.empty() && !delivery_.stopRequested() && !bus.portalGone()) {
      // The portal lists remote desktops but will not make one here (GNOME's portal on another
      // compositor): the screen is shared all the same, without remote control.
      KLOG_WARN(
          "capture: the desktop portal refused a remote desktop session (%s); sharing the screen "
          "without remote control",
          error.c_str());
      plan = portal::planCastSession(screenCastVersion, remoteVersion, false);
    }
  }
  const bool remoteDesktop = plan.kind == Kind::RemoteDesktop;
  const char* sessionInterface =
      remoteDesktop ? portal::kRemoteDesktopInterface : portal::kScreenCastInterface;
  if (!remoteDesktop) session->handle = createSession(portal::kScreenCastInterface);
  if (session->handle.empty()) return failed(error);

  auto& defaults = foundation::UserDefaults::standard();
  const char* tokenKey = remoteDesktop ? kRemoteDesktopRestoreTokenKey : kRestoreTokenKey;
  const auto token = defaults.stringForKey(tokenKey);
  const bool hasToken = token && !token->empty();
  portal::Options options{
      {"types",
       filter.kind == ContentFilter::Kind::Window ? kPortalSourceWindow : kPortalSourceMonitor},
      {"multiple", false},
      {"cursor_mode", config_.showsCursor ? kPortalCursorEmbedded : kPortalCursorHidden}};
  // A remote desktop session is kept through its devices, a screen cast through its sources.
  portal::Options devices{{"types", kPortalDeviceKeyboard | kPortalDevicePointer}};
  portal::Options& remembered = remoteDesktop ? devices : options;
  if (plan.remembered) {
    remembered["persist_mode"] = kPortalPersistUntilRevoked;
    if (hasToken) remembered["restore_token"] = *token;
  }
  if (remoteDesktop) {
    auto chosen = bus.sessionRequest(portal::kRemoteDesktopInterface, "SelectDevices",
                                     session->handle, devices, kPortalRequestTimeout, &error);
    if (!chosen) return failed(error);
    if (chosen->code != 0) return failed("SelectDevices refused");
  }
  auto selected = bus.sessionRequest(portal::kScreenCastInterface, "SelectSources", session->handle,
                                     options, kPortalRequestTimeout, &error);
  if (!selected) return failed(error);
  if (selected->code != 0) return failed("SelectSources refused");
  if (delivery_.stopRequested()) return portalCaptureError(kCaptureFailedToStart, "stopped");
  auto response = bus.start(sessionInterface, session->handle, kPortalChoiceTimeout, &error);
  if (!response) return failed(error);
  if (response->code == 1) return portalCaptureError(kCaptureUserDeclined, "declined by the user");
  if (response->code != 0) return failed("the desktop portal could not start the share");
  if (response->streams.empty()) return failed("nothing to share");
  // A token is good for one use: the answer always brings the next one.
  if (!response->restoreToken.empty()) defaults.setString(tokenKey, response->restoreToken);
  int fd = bus.openPipeWireRemote(session->handle, &error);
  if (fd < 0) return failed(error);
  std::weak_ptr<PortalCaptureStream> weak = weak_from_this();
  std::weak_ptr<portal::PortalConnection> weakBus = session->bus;
  session->reader = std::make_unique<PipeWireStreamReader>(
      config_,
      // The reader's thread ends before this stream is gone (the session goes first).
      [this](media::VideoFramePtr picture) {
        deliver({std::move(picture), portalUptimeNow()});
      },
      [weak, weakBus, queue = delivery_.queue()] {
        // Not on PipeWire's thread: the delegate may stop the stream, which waits for it.
        queue->async([weak, weakBus] {
          auto self = weak.lock();
          if (!self) return;
          // A portal that crashed takes the compositor's stream with it, and the bus tells
          // of it first: then it is the portal that is gone, not the screen.
          auto bus = weakBus.lock();
          if (bus && bus->portalGone())
            self->endWithError(
                portalCaptureError(kCaptureServiceLost, "the desktop portal went away"));
          else
            self->endWithError(portalCaptureError(kCaptureSourceLost, "the shared screen is gone"));
        });
      });
  if (auto err = session->reader->connect(fd, response->streams.front().nodeId)) return err;
  KLOG_INFO("capture: screen cast of PipeWire node %u (%s session)",
            response->streams.front().nodeId, remoteDesktop ? "remote desktop" : "screen cast");
  if (remoteDesktop) {
    // The bus may outlive this stream in remote control's hands: no flag of ours on it.
    bus.setCancelFlag(nullptr);
    auto remote = std::make_shared<portal::CastSession>();
    remote->bus = session->bus;
    remote->handle = session->handle;
    remote->stream = response->streams.front();
    remote->pointer = (response->devices & kPortalDevicePointer) != 0;
    remote->keyboard = (response->devices & kPortalDeviceKeyboard) != 0;
    session->remote = remote;
  }
  std::lock_guard lock(mutex_);
  if (stopping_) return portalCaptureError(kCaptureFailedToStart, "stopped");
  if (session->remote) portal::publishCastSession(session->remote);
  withoutRemoteControl_ = remoteControlWanted && !(session->remote && session->remote->pointer);
  session_ = std::move(session);
  return std::nullopt;
}

void PortalCaptureStream::joinStarter() {
  {
    // A started stream's thread watches its portal until told to stop.
    std::lock_guard lock(mutex_);
    starterEnding_ = true;
    if (session_) session_->bus->wakeWatch();
  }
  if (starter_.joinable()) {
    if (starter_.get_id() == std::this_thread::get_id())
      starter_.detach();
    else
      starter_.join();
  }
  std::lock_guard lock(mutex_);
  starterEnding_ = false;
}

void PortalCaptureStream::closeSession() {
  std::unique_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    session = std::move(session_);
  }
  session.reset();  // waits for PipeWire's thread, then closes the portal session
}

void PortalCaptureStream::stopCapture(CaptureCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  delivery_.stop();
  joinStarter();
  closeSession();
  delivery_.waitForDeliveries();
  if (completion) completion(std::nullopt);
}

void PortalCaptureStream::updateContentFilter(const ContentFilter& filter,
                                              CaptureCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    if (!started_ || stopping_) {
      if (completion) completion(portalCaptureError(kCaptureFailedToStart, "stream not running"));
      return;
    }
    filter_ = filter;
  }
  joinStarter();
  closeSession();
  starter_ = std::thread([this, filter, completion = std::move(completion)] {
    foundation::useSignalStackOnThisThread();
    run(filter, completion);
  });
}

void PortalCaptureStream::deliver(CapturedSample sample) {
  delivery_.deliver(weak_from_this(), std::move(sample));
}

void PortalCaptureStream::endWithError(const foundation::Error& error) {
  delivery_.endWithError(*this, error);
}

}  // namespace capture
