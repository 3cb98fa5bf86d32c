/*
 * Sends annotation and keyboard commands over the text command channel, and holds process-wide
 * objects: the direct-cast socket with its queue, three more serial queues and the
 * localised-format lookup. The commands go straight to KRGlobalSocket and use none of that state.
 * The held objects sit in one struct behind one mutex. A queue getter returns null until the queue
 * has been created.
 */
#include "link/channel/KorviaAppObjects.h"

#include <mutex>

#include "link/KorviaGlobal.h"
#include "link/channel/KRCommandText.h"
#include "link/channel/KRGlobalSocket.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

namespace krlink {

namespace ct = channel::commandtext;

namespace {

struct Statics {
  std::mutex mutex;
  std::shared_ptr<foundation::DispatchQueue> pingQueue, realmQueue, captureQueue;
  std::shared_ptr<foundation::DispatchQueue> directCastQueue;
  std::unique_ptr<net::AsyncTcpSocket> directCastSocket;
  channel::LocalizedFormat lookup;
};

// Allocated once and never freed, so tasks still running while the process exits can lock the
// mutex and read the queues.
Statics& statics() {
  static auto* s = new Statics();
  return *s;
}

// Passes no callback, so the write starts no request and leaves one already waiting untouched.
void typeOnReceiver(const std::string& text, int64_t tag) {
  KRGlobalSocket::sharedInstance().writeData(text, 0, tag);
}

}  // namespace

// Sets the flag whether or not the command gets out. Any non-zero value counts as on for the flag
// and the tag, while the text is built from the raw value.
void KorviaAppObjects::startOrStopAnnotation(int32_t on) {
  KorviaGlobal::setIsAnnotation(on != 0);
  typeOnReceiver(ct::draw(on), on != 0 ? ct::kTagDrawOn : ct::kTagNone);
}

void KorviaAppObjects::setAnnotationColor(int32_t colour, int32_t size) {
  typeOnReceiver(ct::penStyle(colour, size), ct::kTagPenStyle);
}

void KorviaAppObjects::sendMsgAction(int32_t action, float x, float y) {
  typeOnReceiver(ct::paintMessage(action, x, y), ct::kTagPaint);
}

void KorviaAppObjects::inputKeyBoard(int64_t kind, int64_t length, const std::string& content) {
  typeOnReceiver(ct::content(kind, length, content), ct::kTagContent);
}

// The socket stays owned here, so the returned pointer is good only until it is replaced or
// closed. The earlier socket is dropped before the new one is tried: a bad port or failed connect
// leaves no socket at all.
net::AsyncTcpSocket* KorviaAppObjects::createDirectCastSocket(const std::string& ip, int32_t port,
                                                              net::AsyncTcpSocketDelegate* delegate,
                                                              double writeTimeout) {
  auto& s = statics();
  std::lock_guard lock(s.mutex);
  if (s.directCastSocket) {
    s.directCastSocket->setDelegate(nullptr);
    s.directCastSocket.reset();
  }
  s.directCastQueue = foundation::DispatchQueue::serial("com.korvia.KorviaPub.directCast");
  auto socket = std::make_unique<net::AsyncTcpSocket>(delegate, *s.directCastQueue);
  socket->setDefaultWriteTimeout(writeTimeout);
  // Checked before the narrowing cast, which would turn 65537 into port 1.
  if (port <= 0 || port > 65535) {
    KLOG_ERROR("direct cast socket: bad port %d", port);
    return nullptr;
  }
  if (auto error = socket->connect(ip, static_cast<uint16_t>(port))) {
    KLOG_ERROR("direct cast socket connect failed: %s", error->message.c_str());
    return nullptr;
  }
  socket->readAvailable(net::AsyncTcpSocket::kNoTimeout, 111);
  s.directCastSocket = std::move(socket);
  return s.directCastSocket.get();
}

// Queues one read behind each command, tagged 51060 like the write, whereas the read queued at
// connect carries 111. Without a socket the command is dropped.
void KorviaAppObjects::directCastSendCommandToReceive(const std::string& text) {
  auto& s = statics();
  std::lock_guard lock(s.mutex);
  if (!s.directCastSocket) return;
  s.directCastSocket->write(text, net::AsyncTcpSocket::kNoTimeout, 51060);
  s.directCastSocket->readAvailable(net::AsyncTcpSocket::kNoTimeout, 51060);
}

void KorviaAppObjects::closeDirectCastSocket() {
  auto& s = statics();
  std::lock_guard lock(s.mutex);
  if (s.directCastSocket) s.directCastSocket->setDelegate(nullptr);
  s.directCastSocket.reset();
}

void KorviaAppObjects::closeDirectCastSocketOf(const net::AsyncTcpSocketDelegate* delegate) {
  auto& s = statics();
  std::shared_ptr<foundation::DispatchQueue> queue;
  {
    std::lock_guard lock(s.mutex);
    // A null delegate closes nothing, though a socket whose delegate was cleared would compare
    // equal to it.
    if (!s.directCastSocket || !delegate || s.directCastSocket->delegate() != delegate) return;
    s.directCastSocket->setDelegate(nullptr);
    s.directCastSocket.reset();
    // The copy keeps the queue alive for the wait, even if another call replaces it once the lock
    // is released.
    queue = s.directCastQueue;
  }
  // Clearing the delegate stops queued callbacks, not one already running on the queue: wait
  // for that to return, so the owner may free the delegate as soon as this returns. Outside the
  // lock, as the callback may reach these objects itself.
  if (queue) queue->sync([] {});
}

std::shared_ptr<foundation::DispatchQueue> KorviaAppObjects::getDirectCastQueue() {
  std::lock_guard lock(statics().mutex);
  return statics().directCastQueue;
}

// A second call replaces the queue; holders of the old shared pointer keep that one alive.
void KorviaAppObjects::createPingQueue() {
  auto q = foundation::DispatchQueue::serial("com.KorviaPub.PingQueue");
  std::lock_guard lock(statics().mutex);
  statics().pingQueue = std::move(q);
}

void KorviaAppObjects::createRealmQueue() {
  auto q = foundation::DispatchQueue::serial("com.KorviaPub.RealmQueue");
  std::lock_guard lock(statics().mutex);
  statics().realmQueue = std::move(q);
}

void KorviaAppObjects::createCaptureQueue() {
  auto q = foundation::DispatchQueue::serial("com.KorviaPub.CaptureQueue");
  std::lock_guard lock(statics().mutex);
  statics().captureQueue = std::move(q);
}

std::shared_ptr<foundation::DispatchQueue> KorviaAppObjects::getPingQueue() {
  std::lock_guard lock(statics().mutex);
  return statics().pingQueue;
}

std::shared_ptr<foundation::DispatchQueue> KorviaAppObjects::getRealmQueue() {
  std::lock_guard lock(statics().mutex);
  return statics().realmQueue;
}

std::shared_ptr<foundation::DispatchQueue> KorviaAppObjects::getCaptureQueue() {
  std::lock_guard lock(statics().mutex);
  return statics().captureQueue;
}

std::filesystem::path KorviaAppObjects::appCachePath() {
  auto path = foundation::Paths::cachesFolder();
  KLOG_INFO("cachePath:%s", path.c_str());
  return path;
}

std::optional<channel::Json> KorviaAppObjects::dictionaryWithJsonString(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // The last argument turns exceptions off, so malformed text gives a discarded value. The text
  // null is valid and returns a value holding JSON null, not an empty optional.
  channel::Json value = channel::Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string KorviaAppObjects::usageHistory(double since1970) {
  // Works on a copy so that the lookup runs unlocked: the mutex isn't recursive, and a lookup
  // calling back into this class would deadlock.
  channel::LocalizedFormat lookup;
  {
    std::lock_guard lock(statics().mutex);
    lookup = statics().lookup;
  }
  return channel::usageHistory(since1970, lookup);
}

void KorviaAppObjects::setLocalizedFormatLookup(channel::LocalizedFormat lookup) {
  std::lock_guard lock(statics().mutex);
  statics().lookup = std::move(lookup);
}

}  // namespace krlink
