#include "platform/capture/PortalCaptureStream.h"

#include <chrono>

#include "platform/capture/PipeWireStreamReader.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/portal/CastSession.h"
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
                                         std::shared_ptr<foundation::DispatchQueue> sampleQueue)
    : config_(config), delivery_(delegate, std::move(sampleQueue)), filter_(std::move(filter)) {}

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
  starter_ =
      std::thread([this, filter, completion = std::move(completion)] { run(filter, completion); });
}

void PortalCaptureStream::run(ContentFilter filter, CaptureCompletion started) {
  auto fail = [&](int code, const std::string& why) {
    KLOG_WARN("capture: the desktop portal's screen cast failed: %s", why.c_str());
    if (started) started(portalCaptureError(code, why));
  };
  auto session = std::make_unique<Session>();
  session->bus = portal::PortalConnection::openSessionBus();
  if (!session->bus) return fail(kCaptureNoServer, "no session bus");
  // A stop while the user still looks at the portal's dialog ends the wait.
  session->bus->setCancelFlag(&delivery_.stopFlag());
  auto& bus = *session->bus;
  std::string error;
  // Where the portal offers remote control, the cast is a RemoteDesktop session that shares
  // the screen too: one dialog, and the receiver's pointer lands on the stream it sees.
  const uint32_t remoteVersion = bus.interfaceVersion(portal::kRemoteDesktopInterface);
  const char* sessionInterface =
      remoteVersion > 0 ? portal::kRemoteDesktopInterface : portal::kScreenCastInterface;
  session->handle = bus.createSession(sessionInterface, kPortalRequestTimeout, &error);
  if (session->handle.empty()) return fail(kCaptureNoServer, error);

  auto& defaults = foundation::UserDefaults::standard();
  const auto token = defaults.stringForKey(kRestoreTokenKey);
  const bool hasToken = token && !token->empty();
  portal::Options options{
      {"types",
       filter.kind == ContentFilter::Kind::Window ? kPortalSourceWindow : kPortalSourceMonitor},
      {"multiple", false},
      {"cursor_mode", config_.showsCursor ? kPortalCursorEmbedded : kPortalCursorHidden}};
  if (remoteVersion > 0) {
    // A remote desktop session is kept through its devices, not its sources.
    portal::Options devices{{"types", kPortalDeviceKeyboard | kPortalDevicePointer}};
    if (remoteVersion >= 2) {
      devices["persist_mode"] = kPortalPersistUntilRevoked;
      if (hasToken) devices["restore_token"] = *token;
    }
    auto chosen = bus.sessionRequest(portal::kRemoteDesktopInterface, "SelectDevices",
                                     session->handle, devices, kPortalRequestTimeout, &error);
    if (!chosen || chosen->code != 0)
      return fail(kCaptureFailedToStart, chosen ? "SelectDevices refused" : error);
  } else {
    options["persist_mode"] = kPortalPersistUntilRevoked;
    if (hasToken) options["restore_token"] = *token;
  }
  auto selected = bus.sessionRequest(portal::kScreenCastInterface, "SelectSources", session->handle,
                                     options, kPortalRequestTimeout, &error);
  if (!selected || selected->code != 0)
    return fail(kCaptureFailedToStart, selected ? "SelectSources refused" : error);
  if (delivery_.stopRequested()) return fail(kCaptureFailedToStart, "stopped");
  auto response = bus.start(sessionInterface, session->handle, kPortalChoiceTimeout, &error);
  if (!response) return fail(kCaptureFailedToStart, error);
  if (response->code != 0 || response->streams.empty())
    return fail(kCaptureFailedToStart,
                response->code == 1 ? "declined by the user" : "nothing to share");
  // A token is good for one use: the answer always brings the next one.
  if (!response->restoreToken.empty()) defaults.setString(kRestoreTokenKey, response->restoreToken);
  int fd = bus.openPipeWireRemote(session->handle, &error);
  if (fd < 0) return fail(kCaptureNoServer, error);
  std::weak_ptr<PortalCaptureStream> weak = weak_from_this();
  session->reader = std::make_unique<PipeWireStreamReader>(
      config_,
      // The reader's thread ends before this stream is gone (the session goes first).
      [this](media::VideoFramePtr picture) {
        deliver({std::move(picture), portalUptimeNow()});
      },
      [weak, queue = delivery_.queue()] {
        // Not on PipeWire's thread: the delegate may stop the stream, which waits for it.
        queue->async([weak] {
          if (auto self = weak.lock())
            self->endWithError(portalCaptureError(kCaptureSourceLost, "the shared screen is gone"));
        });
      });
  if (auto err = session->reader->connect(fd, response->streams.front().nodeId)) {
    KLOG_WARN("capture: %s", err->message.c_str());
    if (started) started(err);
    return;
  }
  KLOG_INFO("capture: screen cast of PipeWire node %u", response->streams.front().nodeId);
  if (remoteVersion > 0) {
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
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return fail(kCaptureFailedToStart, "stopped");
    if (session->remote) portal::publishCastSession(session->remote);
    session_ = std::move(session);
  }
  if (started) started(std::nullopt);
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
  if (starter_.joinable()) {
    if (starter_.get_id() == std::this_thread::get_id())
      starter_.detach();
    else
      starter_.join();
  }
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
  if (starter_.joinable() && starter_.get_id() != std::this_thread::get_id()) starter_.join();
  closeSession();
  starter_ =
      std::thread([this, filter, completion = std::move(completion)] { run(filter, completion); });
}

void PortalCaptureStream::deliver(CapturedSample sample) {
  delivery_.deliver(weak_from_this(), std::move(sample));
}

void PortalCaptureStream::endWithError(const foundation::Error& error) {
  delivery_.endWithError(*this, error);
}

}  // namespace capture
