#include "session/DirectCastHeartbeat.h"

#include "link/channel/KRDeviceTextCommand.h"
#include "link/channel/KorviaAppObjects.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "session/SessionRules.h"

namespace session {

namespace {
std::atomic<int64_t> gSequence{0};
std::atomic<int> gLive{0};
}  // namespace

// Lives as long as the heartbeat; the socket calls it on the direct-cast queue. Closing the
// socket (close) waits for a callback already running there, so it never outlives its use.
class DirectCastHeartbeat::SocketDelegate : public net::AsyncTcpSocketDelegate {
 public:
  explicit SocketDelegate(DirectCastHeartbeat& owner) : owner_(owner) {}
  void didConnect(net::AsyncTcpSocket&, const std::string& host, uint16_t port) override {
    KLOG_INFO("connect succeed view gcd socket did connect host:%s,port:%d", host.c_str(), port);
    if (port == DirectCastHeartbeat::kDefaultPort) KLOG_INFO("direct cast socket is connect~~~");
  }
  void didRead(net::AsyncTcpSocket&, const net::Bytes& data, int64_t tag) override {
    owner_.didRead(data, tag);
  }

 private:
  DirectCastHeartbeat& owner_;
};

std::shared_ptr<DirectCastHeartbeat> DirectCastHeartbeat::create(std::string receiverIp,
                                                                 uint16_t port, Hooks hooks) {
  return std::shared_ptr<DirectCastHeartbeat>(
      new DirectCastHeartbeat(std::move(receiverIp), port, std::move(hooks)));
}

DirectCastHeartbeat::DirectCastHeartbeat(std::string receiverIp, uint16_t port, Hooks hooks)
    : receiverIp_(std::move(receiverIp)),
      port_(port),
      hooks_(std::move(hooks)),
      delegate_(std::make_unique<SocketDelegate>(*this)) {
  ++gLive;
}

DirectCastHeartbeat::~DirectCastHeartbeat() {
  close();
  --gLive;
}

int64_t DirectCastHeartbeat::nextSequence() { return gSequence.load(); }
int DirectCastHeartbeat::liveCount() { return gLive.load(); }

void DirectCastHeartbeat::start() {
  if (closed_) return;
  createSocket();
  startTimer();
}

void DirectCastHeartbeat::createSocket() {
  // A socket that can't even start connecting is not kept; heartbeats then go nowhere until
  // the next re-creation.
  // A receiver that takes none of the beats for as long as it may stay silent ends the
  // connection: the beats then go unanswered, and the silence rule below makes a new one.
  krlink::KorviaAppObjects::createDirectCastSocket(
      receiverIp_, port_, delegate_.get(), rules::kMaxMissedTicks * rules::kHeartbeatSeconds);
}

void DirectCastHeartbeat::startTimer() {
  if (closed_) return;
  KLOG_INFO("start directCast heartBeat!");
  stopTimer();
  std::weak_ptr<DirectCastHeartbeat> weak = weak_from_this();
  directCastTimer_ =
      foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                  foundation::seconds(rules::kHeartbeatSeconds), true, [weak] {
                                    if (auto self = weak.lock()) self->sendHeartBeat();
                                  });
}

void DirectCastHeartbeat::stopTimer() {
  if (directCastTimer_) directCastTimer_->invalidate();
  directCastTimer_.reset();
}

bool DirectCastHeartbeat::timerRunning() const {
  return directCastTimer_ && directCastTimer_->isValid();
}

void DirectCastHeartbeat::close() {
  if (closed_) return;
  closed_ = true;
  stopTimer();
  // Clears the socket's delegate (waiting for a callback in progress) and closes it.
  krlink::KorviaAppObjects::closeDirectCastSocketOf(delegate_.get());
}

void DirectCastHeartbeat::sendHeartBeat() {
  if (closed_) return;
  bool missed = false;
  if (directCastTimeout_.fetch_add(1) + 1 > rules::kMaxMissedTicks) {
    stopTimer();
    createSocket();
    startTimer();
    directCastTimeout_.store(0);
    KLOG_WARN("directCast心跳超时！！！！！");
    missed = true;
  }
  bool sharing = hooks_.isSharing && hooks_.isSharing();
  std::string text = rules::directCastHeartbeat(receiverIp_, gSequence.fetch_add(1),
                                                krlink::KRDeviceTextCommand::clientName(), sharing);
  krlink::KorviaAppObjects::directCastSendCommandToReceive(text);
  // Said after the tick's own work: the one told may close this heartbeat.
  if (missed && answered_.load() && hooks_.onSilent) {
    silent_.store(true);
    auto last = foundation::TimePoint(foundation::TimePoint::duration(lastAnswer_.load()));
    hooks_.onSilent(std::chrono::duration<double>(foundation::now() - last).count());
  }
}

void DirectCastHeartbeat::didRead(const net::Bytes& data, int64_t tag) {
  if (tag != rules::kDirectCastReadTag) return;
  directCastTimeout_.store(0);
  lastAnswer_.store(foundation::now().time_since_epoch().count());
  answered_.store(true);
  if (silent_.exchange(false)) {
    std::weak_ptr<DirectCastHeartbeat> weak = weak_from_this();
    foundation::DispatchQueue::main().async([weak] {
      auto self = weak.lock();
      if (!self || self->closed_ || !self->hooks_.onAnswering) return;
      self->hooks_.onAnswering();
    });
  }
  std::string text(data.begin(), data.end());
  if (text.find("command") == std::string::npos) return;
  if (text.find("{\"") == std::string::npos) {
    std::fprintf(stderr, "Not Found\n");
    return;
  }
  auto command = rules::directCastCommand(text);
  if (!command) return;
  if (*command == rules::kStartCommand) KLOG_INFO("6, recv start command from receiver");
  if (*command == rules::kStopCommand) KLOG_INFO("6, recv stop command from receiver");
  std::weak_ptr<DirectCastHeartbeat> weak = weak_from_this();
  foundation::DispatchQueue::main().async([weak, value = *command] {
    auto self = weak.lock();
    // No session any more: the command is dropped.
    if (!self || self->closed_ || !self->hooks_.onCommand) return;
    self->hooks_.onCommand(value);
  });
}

}  // namespace session
