/*
 * Keeps the one text connection to the receiver, and at most one request waiting for an answer on
 * it. createSocketWithTimerOut dials and queues the auth line and the first read; didRead then
 * collects bytes for the waiting request until its rule is met, and onDisconnect decides between
 * giving up and dialling again. Answers carry no mark of their request, so one that ends with an
 * error on the live connection has that connection replaced. generation_ changes with each socket
 * opened or dropped, which lets delayed work and old requests see that theirs is gone.
 */
#include "link/channel/KRGlobalSocket.h"

#include "link/DataManage.h"
#include "link/channel/ChannelRules.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KRCommandText.h"
#include "link/channel/SocketCloser.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PeerText.h"
#include "platform/net/SocketError.h"

namespace krlink {

namespace {

// onDisconnect also compares failures by this text, so two drops count as repeats when domain,
// code and message agree.
std::string socketErrorText(const std::optional<foundation::Error>& error) {
  if (!error) return "(null)";
  return error->domain + " " + std::to_string(error->code) + " " + error->message;
}

}  // namespace

KRGlobalSocket& KRGlobalSocket::sharedInstance() {
  // Lives for the whole run; never destroyed so late socket callbacks find it.
  static auto* instance = new KRGlobalSocket();
  return *instance;
}

KRGlobalSocket::KRGlobalSocket() {
  ackTimeOutObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "ackTimeOut", [this](const foundation::Notification&) { notiReconnect(); });
}

// The pointer stays owned by socket_ and is null when there is none; it must not be kept across a
// re-dial.
net::AsyncTcpSocket* KRGlobalSocket::getSocket() { return sharedInstance().socket_.get(); }

// Replaces the current connection with a new attempt. A bad address returns null and leaves the
// current one alone. A non-null result means that dialling has begun; didConnect tells when it
// succeeds.
net::AsyncTcpSocket* KRGlobalSocket::createSocketWithTimerOut(const std::string& ip, int64_t port,
                                                              double timeout) {
  if (ip.empty() || port <= 0 || port > 65535) return nullptr;
  // Retries to the same address keep the time of the first attempt.
  bool sameSeries = isConnecttingSocket_ && (sevIP_.empty() || sevIP_ == ip);
  // onDisconnect measures its giving-up time from startcnetDevTime_, so restarting the clock at
  // each retry would keep the window from running out.
  if (!sameSeries) {
    isConnecttingSocket_ = true;
    startcnetDevTime_ = channel::wallSeconds();
  }
  sevIP_ = ip;
  sevPort_ = port;
  // A caller's own attempt starts the pacing of re-dials afresh.
  redialer_.noteAttempt();
  ++connectAttempts_;
  if (socket_) {
    disconnectTcp();
    // disconnectTcp has taken the delegate off, so onDisconnect won't run for the old socket and
    // the flag is lowered here.
    if (auto device = DataManage::sharedDataManage().curConnectDevice()) device->isConnect = false;
  }
  // Needed even when there was no old socket: a re-dial still scheduled for the earlier generation
  // must not run against this one.
  ++generation_;
  socket_ = std::make_unique<net::AsyncTcpSocket>(this, foundation::DispatchQueue::main());
  // A receiver that takes nothing of the commands written to it has stopped answering: the
  // connection ends and is dialled again as after any drop, and what waits for it is bounded.
  socket_->setDefaultWriteTimeout(channel::kPeerNotReadingSeconds);
  // A re-dial after a repeated refusal is not logged: the run of them is, once it ends.
  if (!(redialer_.dialling() && failures_.inRepeat())) {
    KLOG_INFO("connect socket ip = %s ,port = %lld", ip.c_str(), static_cast<long long>(port));
  }
  auto error = socket_->connect(ip, static_cast<uint16_t>(port), timeout);
  if (error) {
    KLOG_ERROR("CreateSocket 8121 failed: err =%s", socketErrorText(error).c_str());
    socket_.reset();
    // Ends the series, so that notiReconnect may dial again.
    isConnecttingSocket_ = false;
    return nullptr;
  }
  // Runs before the socket is handed out, which makes the auth line the first write on the
  // connection.
  auth();
  return socket_.get();
}

foundation::Error KRGlobalSocket::answerTooLong() {
  return foundation::Error{"answerTooLong", 1, "the answer ran past its length limit"};
}

void KRGlobalSocket::auth() {
  if (!socket_) return;
  // The auth word is a secret: this write is never logged.
  socket_->write(channel::commandtext::authLine(channel::commandtext::currentAuthWord()),
                 net::AsyncTcpSocket::kNoTimeout, 0);
  // Starts the chain of reads that didRead keeps going; without it no answer would be received.
  socket_->readAvailable(net::AsyncTcpSocket::kNoTimeout, 0);
}

// With a callback the call becomes the waiting request, stored before the text is written. Without
// one it is a plain write. With neither a text nor a socket, nothing is written.
void KRGlobalSocket::writeData(std::optional<std::string> data, double timeout, int64_t tag,
                               ReadCallback callback, Completeness isComplete) {
  if (callback) {
    // A newer request replaces a waiting one, which is told so rather than left hanging.
    if (pending_) {
      // This can also renew the connection, in which case the new command goes out on the new
      // socket, behind its auth line.
      finishRequest(foundation::Error{"requestCancelled", 89, "replaced by a newer request"},
                    std::nullopt, pending_->tag);
    }
    auto request = std::make_unique<Request>();
    request->id = nextRequestId_++;
    request->callback = std::move(callback);
    request->isComplete = std::move(isComplete);
    request->tag = tag;
    // Read only now, since ending the replaced request may have raised generation_.
    request->generation = generation_;
    if (timeout > 0) {
      // The timer knows its request by number, so a late one can't end a newer request.
      uint64_t id = request->id;
      request->timer = foundation::Timer::schedule(
          foundation::DispatchQueue::main(), foundation::seconds(timeout), false, [this, id] {
            if (pending_ && pending_->id == id) {
              finishRequest(foundation::Error{"timeOut", 102, ""}, std::nullopt, 0);
            }
          });
    }
    pending_ = std::move(request);
  }
  // With no socket the text is dropped, not kept for the next connection; a request stored above
  // is then left to its timer.
  if (data && socket_) {
    KLOG_INFO("Global sendCmd = %s", channel::commandtext::redactForLog(*data).c_str());
    socket_->write(*data, net::AsyncTcpSocket::kNoTimeout, tag);
  }
}

void KRGlobalSocket::finishRequest(const std::optional<foundation::Error>& error,
                                   const std::optional<std::string>& data, int64_t tag) {
  if (!pending_) return;
  // The slot is emptied first, so the callback may start a new request from within.
  std::unique_ptr<Request> request = std::move(pending_);
  if (request->timer) request->timer->invalidate();
  // Ended unanswered on the live connection: its answer may still be on the way there, and
  // nothing could tell it from the answer of the next request. A request of a connection
  // already closed has no answer to come.
  if (error && request->generation == generation_ && socket_) renewConnection();
  // Comes last, so that what the callback sends after an error already goes to the renewed
  // connection.
  request->callback(error, data, tag);
}

void KRGlobalSocket::renewConnection() {
  KLOG_INFO("8121 request ended unanswered, connection renewed");
  // Taking the old socket's delegate off keeps a late answer out of didRead.
  disconnectTcp();
  reCreateSocket();
}

// The first function tells whether the connection is still the one that failed; the second dials.
void KRGlobalSocket::scheduleRedial() {
  const uint64_t generation = generation_;
  redialer_.schedule([this, generation] { return generation == generation_; },
                     [this] { reCreateSocket(); });
}

void KRGlobalSocket::logEndOfRepeats(const char* how) {
  if (int repeats = failures_.endRun(); repeats > 0) {
    KLOG_INFO("8121 the failure before repeated %d more times %s", repeats, how);
  }
}

// Stops the time-out only. The request stays in pending_, and an answer or a newer request can
// still end it.
void KRGlobalSocket::cancelRequest() {
  if (pending_ && pending_->timer) {
    pending_->timer->invalidate();
    pending_->timer.reset();
  }
}

void KRGlobalSocket::disconnectTcp() {
  if (!socket_) return;
  KLOG_INFO("global will disconnectTcp 8121");
  // Without a delegate this deliberate close is not reported as a drop, which would lead to a
  // re-dial. A request left waiting now has an older generation, so finishRequest won't renew the
  // connection on its account.
  socket_->setDelegate(nullptr);
  ++generation_;
  channel::SocketCloser::closeAfterWriting(std::move(socket_));
}

void KRGlobalSocket::reCreateSocket() {
  if (!sevIP_.empty() && sevPort_ != 0) {
    createSocketWithTimerOut(sevIP_, sevPort_, kConnectTimeout);
  }
}

void KRGlobalSocket::notiReconnect() {
  // An attempt under way is left to finish instead of being replaced.
  if (!isConnecttingSocket_) reCreateSocket();
}

void KRGlobalSocket::reset() {
  disconnectTcp();
  pending_.reset();
  sevIP_.clear();
  sevPort_ = 0;
  isConnecttingSocket_ = false;
  startcnetDevTime_ = 0;
  haveBackDevlist_ = false;
  redialer_.reset();
  failures_ = {};
  // disconnectTcp returns early when there is no socket, so the count is raised here to stop
  // delayed work in that case too.
  ++generation_;
}

void KRGlobalSocket::didConnect(net::AsyncTcpSocket& socket, const std::string& host, uint16_t) {
  // Guards against a callback from a socket that has since been replaced.
  if (&socket != socket_.get()) return;
  isConnecttingSocket_ = false;
  redialer_.connected();
  logEndOfRepeats("before connecting");
  KLOG_INFO("8121 socket didConnectToHost");
  if (auto device = DataManage::sharedDataManage().curConnectDevice()) device->isConnect = true;
  foundation::NotificationCenter::defaultCenter().post("TcpSocketdidConnectNotification", host);
}

void KRGlobalSocket::didWrite(net::AsyncTcpSocket&, int64_t) {
  // One read is always outstanding (queued at connect and after every read), so a write needs
  // no read of its own.
}

void KRGlobalSocket::didRead(net::AsyncTcpSocket& socket, const net::Bytes& data, int64_t tag) {
  if (&socket != socket_.get()) return;
  std::string text(data.begin(), data.end());
  if (auto v = readLines_.admit(sevIP_, "read")) {
    KLOG_INFO("8121 socket read = %s %s", foundation::logSafeText(text).c_str(),
              foundation::PeerWarningLimiter::suffix(v).c_str());
  }
  // Queued before the answer is handled, because a callback run below may replace the socket that
  // this reference names.
  socket.readAvailable(net::AsyncTcpSocket::kNoTimeout, tag);
  // Bytes that no request waits for are dropped after the log line.
  if (!pending_) return;
  pending_->collected += text;
  // Without a rule the first read is the whole answer. With one, "suc" keeps waiting and "cess"
  // completes it. The size limit is tested only while the rule is unmet.
  if (pending_->isComplete && !pending_->isComplete(pending_->collected)) {
    if (pending_->collected.size() <= kMaxAnswerBytes) return;
    if (auto v = readLines_.admit(sevIP_, "answer too long")) {
      KLOG_WARN("8121 answer of over %zu bytes without an end: request ended%s", kMaxAnswerBytes,
                foundation::PeerWarningLimiter::suffix(v).c_str());
    }
    finishRequest(answerTooLong(), std::nullopt, pending_->tag);
    return;
  }
  std::string collected = std::move(pending_->collected);
  finishRequest(std::nullopt, collected, pending_->tag);
}

void KRGlobalSocket::didDisconnect(net::AsyncTcpSocket& socket,
                                   const std::optional<foundation::Error>& error) {
  if (&socket != socket_.get()) return;
  onDisconnect(error);
}

// Handles a drop in two steps: giving up or reporting the lost link happens at once, the choice to
// dial again after the delay. A waiting request is not ended here, nor is its text sent again.
void KRGlobalSocket::onDisconnect(const std::optional<foundation::Error>& error) {
  auto device = DataManage::sharedDataManage().curConnectDevice();
  std::string failure = socketErrorText(error);
  auto endedRepeats = failures_.note(failure);
  // No value means the same failure again, which is counted but not logged.
  if (endedRepeats) {
    if (*endedRepeats > 0) {
      KLOG_INFO("8121 the failure before repeated %d more times", *endedRepeats);
    }
    KLOG_INFO("8121 DidDisconnect, error = %s !!!!", failure.c_str());
    KLOG_INFO("curDev = %s", device ? device->mHostIp.c_str() : "(null)");
  }
  // The socket is finished with; keep it until the re-dial replaces it.
  bool settle = error && error->domain == net::kPosixErrorDomain &&
                channel::isTextChannelSettleError(error->code);
  auto delay = settle ? foundation::seconds(channel::kSettleDelaySeconds) : foundation::Duration{};

  channel::TextDisconnectInputs in;
  in.hasCurrentReceiver = device != nullptr;
  in.secondsSinceFirstAttempt = channel::wallSeconds() - startcnetDevTime_;
  // With no current receiver this was an attempt to reach one. Unless the rule gives up,
  // isConnecttingSocket_ stays true and the next dial belongs to the same series.
  if (!device) {
    if (channel::textDisconnectAction(in) == channel::TextDisconnectAction::NotifyFailure) {
      logEndOfRepeats("before giving up");
      KLOG_INFO("post TcpSocketdidDisconnectNotification");
      isConnecttingSocket_ = false;
      foundation::NotificationCenter::defaultCenter().post("TcpSocketdidDisconnectNotification",
                                                           error);
      return;
    }
  } else {
    device->isConnect = false;
    // The link to a current receiver is lost, so the next dial starts a series with its own clock.
    isConnecttingSocket_ = false;
    foundation::NotificationCenter::defaultCenter().post(kLinkDownNotification, error);
  }

  uint64_t generation = generation_;
  channel::runOnMainAfter(delay, [this, generation, device] {
    if (generation != generation_) return;  // replaced or closed meanwhile
    auto& json = ConnectManage::sharedConnectManage();
    channel::TextDisconnectInputs later;
    later.hasCurrentReceiver = device != nullptr;
    later.secondsSinceFirstAttempt = 0;  // within the window: decided above
    // device is the receiver at the time of the drop, but its fields and the age of the last JSON
    // data are read now, after the delay.
    if (device) {
      later.haveHostModel = device->haveHostModel;
      later.haveBackDevlist = haveBackDevlist_;
      later.jsonRemoveReConnect = json.removeReConnect();
      later.secondsSinceJsonData = channel::wallSeconds() - json.reciveBordCastTime();
    }
    // Any other outcome schedules nothing, and the channel stays down until something else dials.
    if (channel::textDisconnectAction(later) == channel::TextDisconnectAction::Reconnect) {
      scheduleRedial();
    } else if (device && device->haveHostModel) {
      KLOG_INFO("8121 removeReConnect = %d,ack space time = %f", json.removeReConnect() ? 1 : 0,
                later.secondsSinceJsonData);
    }
  });
}

}  // namespace krlink
