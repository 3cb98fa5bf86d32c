/*
 * Runs the JSON command channel to the connected receiver: it dials, sends framed commands and
 * heartbeats, and turns incoming messages into device fields and notifications. CreateSocket
 * starts a connection, didConnect introduces this client and asks for the first read, and didRead
 * feeds readReceived, which hands whole messages to analysisData. A drop goes through
 * didDisconnect to a paced re-dial or to giving up, while the heartbeat timer catches a receiver
 * that falls silent without a drop. Deferred work checks epoch_ or a token first, so that nothing
 * queued before a reset or a new dial acts on what came after.
 */
#include "link/channel/ConnectManage.h"

#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/ChannelRules.h"
#include "link/channel/SocketCloser.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PeerDocumentLimits.h"
#include "platform/foundation/PeerText.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/SocketError.h"

namespace krlink {

using channel::Json;

namespace {

void post(const std::string& name, std::any object = {}) {
  foundation::NotificationCenter::defaultCenter().post(name, std::move(object));
}

// The text is also what failures_ compares, so two drops with the same domain, code and message
// count as one run, and so do drops without an error.
std::string errorText(const std::optional<foundation::Error>& error) {
  if (!error) return "(null)";
  return error->domain + " " + std::to_string(error->code) + " " + error->message;
}

// A text value of the message, or none for a value of another kind.
std::optional<std::string> textForKey(const Json& object, const char* key) {
  if (!object.contains(key) || !object.at(key).is_string()) return std::nullopt;
  return object.at(key).get<std::string>();
}

}  // namespace

ConnectManage& ConnectManage::sharedConnectManage() {
  // Lives for the whole run; never destroyed so late socket callbacks find it.
  static auto* instance = new ConnectManage();
  return *instance;
}

ConnectManage::ConnectManage() {
  ownAddress_ = [] { return KorviaGlobal::getMineIPAddress(); };
}

// An empty provider brings back the default lookup; reset() relies on this by passing nullptr.
void ConnectManage::setOwnAddressProvider(std::function<std::optional<std::string>()> provider) {
  ownAddress_ = provider ? std::move(provider) : [] { return KorviaGlobal::getMineIPAddress(); };
}

// Starts a connection and returns the socket, or null for an empty address, a port outside 1 to
// 65535, a dial already under way or a connect that fails at once. The pointer is only lent:
// tcpSocket_ owns the socket and the next dial or disconnectTcp takes it away.
net::AsyncTcpSocket* ConnectManage::CreateSocket(const std::string& ip, int64_t port) {
  if (ip.empty() || port <= 0 || port > 65535) return nullptr;
  if (isReconnecting_) {
    KLOG_INFO("ConnectManage isReconnecting socket , return reconnect");
    return nullptr;
  }
  // A new attempt: a disconnect mark from an earlier own close no longer applies.
  isDisconnectBySelf_ = false;
  // A caller's own attempt starts the pacing of re-dials afresh.
  redialer_.noteAttempt();
  // Cancels a re-dial that is still waiting for its moment, since scheduleRedial compares the
  // token it captured with this one.
  ++redialToken_;
  ++connectAttempts_;
  // A caller's own attempt starts afresh; the channel's re-dials keep the drop reported.
  if (!redialer_.dialling()) notAnswering_ = false;
  if (tcpSocket_) {
    KLOG_INFO("ConnectManage will disconnectTcp 1111");
    disconnectTcp();
  }
  stopClientInfoRepeat();
  // Counts as activity for the heartbeat tick, so the new attempt gets its full 6 s before the
  // tick dials again.
  lastReconnectTime_ = channel::wallSeconds();
  // Must come after disconnectTcp above, which clears the flag. From here it blocks further dials
  // until the connection succeeds, fails or is closed.
  isReconnecting_ = true;
  // The rest of a half-received line belongs to the old stream; kept, it would be joined to the
  // first bytes of the new one. The catch-up mark goes too, as it counts bytes taken on the old
  // connection.
  framer_.reset();
  dropReceived();
  acknowledgementsLeftOut_ = 0;
  catchUpAt_.reset();
  tcpSocket_ = std::make_unique<net::AsyncTcpSocket>(this, foundation::DispatchQueue::main());
  // A receiver that stops reading is one that stopped answering: what is written to it may wait
  // no longer than its silence may last, and no more than the socket's bound.
  tcpSocket_->setDefaultWriteTimeout(channel::kPeerNotReadingSeconds);
  if (auto error = tcpSocket_->connect(ip, static_cast<uint16_t>(port), kConnectTimeout)) {
    KLOG_ERROR("ConnectManage creat socket fail , err = %s", errorText(error).c_str());
    isReconnecting_ = false;
    tcpSocket_.reset();
  }
  // A re-dial after a repeated refusal is not logged: the run of them is, once it ends.
  if (!(redialer_.dialling() && failures_.inRepeat())) {
    KLOG_INFO("ConnectManage creat socket , ip = %s , port = %d", ip.c_str(),
              static_cast<int>(port));
  }
  // Remembered even when connect failed at once, so that reCreateSocket can try the same address
  // again.
  hostIP_ = ip;
  return tcpSocket_.get();
}

// Dials the last address again, but with the port the current device has now. Without a device
// there is nobody to dial and the call does nothing.
void ConnectManage::reCreateSocket() {
  auto device = DataManage::sharedDataManage().curConnectDevice();
  if (hostIP_.empty() || !device) return;
  CreateSocket(hostIP_, device->heart_beatPort);
}

// Closes the channel from this side. The token is advanced before the null check, so a waiting
// re-dial is cancelled even when the socket is already gone.
void ConnectManage::disconnectTcp() {
  stopClientInfoRepeat();
  ++redialToken_;
  if (!tcpSocket_) return;
  KLOG_INFO("ConnectManage disconnectTcp socket");
  isReconnecting_ = false;
  // Without a delegate the closing socket cannot reach didDisconnect, so a close of our own is not
  // taken for a drop and starts no re-dial.
  tcpSocket_->setDelegate(nullptr);
  uint64_t epoch = epoch_;
  // The close never reports back, so the own-close mark ends when the close does.
  channel::SocketCloser::closeAfterWriting(std::move(tcpSocket_), [this, epoch] {
    // After a reset the mark may belong to a new session, so a close begun before it must not
    // clear it.
    if (epoch == epoch_) isDisconnectBySelf_ = false;
  });
}

// Ends the dial: it closes the run of logged failures, lets later dials through, makes the next
// re-dial immediate and reports this client's details. Only now is removeReConnect_ cleared, so a
// channel that was given up stays so until a connection really stands.
void ConnectManage::didConnect(net::AsyncTcpSocket& socket, const std::string&, uint16_t) {
  if (&socket != tcpSocket_.get()) return;
  logEndOfRepeats("before connecting");
  KLOG_INFO("ConnectManage didConnectToHost ~~~~");
  isReconnecting_ = false;
  redialer_.connected();
  sendSenderInfo();
  removeReConnect_ = false;
  // Asks for the first read only; readReceived asks for each further one.
  socket.readAvailable(net::AsyncTcpSocket::kNoTimeout, 0);
  post("ConnectManageConnectSuc");
}

// Takes one read into the buffer. No further read is asked for until readReceived has worked
// through it, so a fast sender is held back by the socket and not collected here.
void ConnectManage::didRead(net::AsyncTcpSocket& socket, const net::Bytes& data, int64_t) {
  if (&socket != tcpSocket_.get()) return;
  // Data restarts both clocks: the 6 s one that leads to a re-dial and the 36 s one that leads to
  // giving up.
  reciveBordCastTime_ = lastReconnectTime_ = channel::wallSeconds();
  if (notAnswering_) {
    notAnswering_ = false;
    post(kAnsweringNotification);
  }
  unframed_.append(reinterpret_cast<const char*>(data.data()), data.size());
  readReceived();
}

// Forgets everything received but not yet handled. The new token stops a queued readReceived as
// well as one that is running further up the call stack.
void ConnectManage::dropReceived() {
  unframed_.clear();
  unframedAt_ = 0;
  received_.clear();
  ++receivedToken_;
}

// Works through the buffer in turns so that a flood of messages cannot hold the main queue. Each
// pass either frames one slice or handles one message, and a turn ends after kMessagesPerTurn
// messages or once kTurnBudget is used up. What is left continues in a new main-queue task; an
// empty buffer leads to the next read.
void ConnectManage::readReceived() {
  const auto start = std::chrono::steady_clock::now();
  const uint64_t token = receivedToken_;
  // What waits here says the receiver is alive, however long it waits for its turn.
  if (!received_.empty() || unframedAt_ < unframed_.size()) {
    reciveBordCastTime_ = lastReconnectTime_ = channel::wallSeconds();
  }
  size_t handled = 0;
  while (handled < kMessagesPerTurn) {
    if (received_.empty()) {
      if (unframedAt_ == unframed_.size()) break;
      // A slice at a time: one read may hold megabytes of short messages.
      const size_t take = std::min(kFramedPerSlice, unframed_.size() - unframedAt_);
      for (auto& message : framer_.feed(std::string_view(unframed_).substr(unframedAt_, take))) {
        received_.push_back(std::move(message));
      }
      unframedAt_ += take;
      if (unframedAt_ == unframed_.size()) {
        unframed_.clear();
        unframedAt_ = 0;
      }
    } else {
      // Moved out and popped before it is handled, because the handler may clear received_ through
      // dropReceived.
      std::string message = std::move(received_.front());
      received_.pop_front();
      ++handled;
      analysisData(message);
      // A handler may have started a new connection or reset the channel.
      if (token != receivedToken_) return;
    }
    // Checked after the pass, so even a slow turn makes some progress and the buffer empties in
    // the end.
    if (std::chrono::steady_clock::now() - start >= kTurnBudget) break;
  }
  if (!received_.empty() || unframedAt_ < unframed_.size()) {
    foundation::DispatchQueue::main().async([this, token] {
      if (token == receivedToken_) readReceived();
    });
    return;
  }
  // A handler may have closed the socket without dropping the buffer, hence the test.
  if (tcpSocket_) tcpSocket_->readAvailable(net::AsyncTcpSocket::kNoTimeout, 0);
}

// Handles a drop or a failed dial of the current socket; reports from a replaced one are ignored.
// It logs the first failure of a run, lets an announced disconnect pass quietly, posts the
// link-down notice once, and leaves the choice between re-dial and giving up to
// jsonDisconnectAction.
void ConnectManage::didDisconnect(net::AsyncTcpSocket& socket,
                                  const std::optional<foundation::Error>& error) {
  if (&socket != tcpSocket_.get()) return;
  std::string failure = errorText(error);
  auto endedRepeats = failures_.note(failure);
  bool repeat = !endedRepeats;
  if (!repeat) {
    if (*endedRepeats > 0) {
      KLOG_INFO("ConnectManage the failure before repeated %d more times", *endedRepeats);
    }
    KLOG_INFO("ConnectManage socket Disconnect , Error = %s !!!!", failure.c_str());
  }
  // Cleared before anything can return, because CreateSocket refuses to dial while it is set.
  isReconnecting_ = false;
  // Taken at the drop and used after the settling delay, so that the 0.5 s wait is not counted as
  // silence: a drop at 35.8 s still leads to a re-dial, though the decision falls at 36.3 s.
  double t = channel::wallSeconds();
  if (net::isPeerNotReadingError(error)) {
    if (auto suffix = mayLogPeerLine("not reading")) {
      if (net::isSocketError(error, net::kSocketWriteTimeoutError)) {
        KLOG_WARN(
            "ConnectManage the receiver took nothing of what was sent for %.0f s: it counts "
            "as not answering%s",
            channel::kPeerNotReadingSeconds, suffix->c_str());
      } else {
        KLOG_WARN(
            "ConnectManage the receiver did not keep up with what was sent: more waited for "
            "it than the channel holds, and it counts as not answering%s",
            suffix->c_str());
      }
    }
  }
  // Set by sayWillDisconnect: the drop was expected, so it uses up the mark and brings neither a
  // notice nor a re-dial.
  if (isDisconnectBySelf_) {
    isDisconnectBySelf_ = false;
    return;
  }
  // Told at once, before any settling or re-dial: the receiver is not answering now.
  if (!notAnswering_ && !removeReConnect_) {
    notAnswering_ = true;
    post(kLinkDownNotification);
  }
  bool settle = error && error->domain == net::kPosixErrorDomain &&
                channel::isJsonChannelSettleError(error->code);
  auto delay = settle ? foundation::seconds(channel::kSettleDelaySeconds) : foundation::Duration{};
  uint64_t epoch = epoch_;
  // Even a zero delay waits for the next turn of the main queue, so the socket is not replaced
  // from within its own callback.
  channel::runOnMainAfter(delay, [this, t, epoch, repeat] {
    if (epoch != epoch_) return;
    bool hasDevice = DataManage::sharedDataManage().curConnectDevice() != nullptr;
    double since = t - reciveBordCastTime_;
    switch (channel::jsonDisconnectAction(removeReConnect_, since, hasDevice)) {
      case channel::JsonDisconnectAction::Redial:
        if (!repeat) KLOG_INFO("ConnectManage socketDisconnct_reconnct");
        scheduleRedial();
        break;
      case channel::JsonDisconnectAction::Offline:
        KLOG_INFO("self.removeReConnect = %d , timeout = %.1f", removeReConnect_ ? 1 : 0, since);
        ackTimerOut();
        break;
      case channel::JsonDisconnectAction::Nothing: break;
    }
  });
}

// Queues a paced re-dial that gives way to whatever happens meanwhile: epoch_ changes on reset,
// redialToken_ on another dial or a close, and removeReConnect_ is set once the receiver is given
// up.
void ConnectManage::scheduleRedial() {
  const uint64_t epoch = epoch_;
  const uint64_t token = redialToken_;
  redialer_.schedule(
      [this, epoch, token] {
        return epoch == epoch_ && token == redialToken_ && !removeReConnect_;
      },
      [this] { reCreateSocket(); });
}

// Ends the run even when there is nothing to log, so the next failure is logged as a first one
// again.
void ConnectManage::logEndOfRepeats(const char* how) {
  if (int repeats = failures_.endRun(); repeats > 0) {
    KLOG_INFO("ConnectManage the failure before repeated %d more times %s", repeats, how);
  }
}

// Asks the limiter whether a line of this kind may be logged for the current receiver. None means
// stay silent; otherwise the text returned belongs at the end of the line.
std::optional<std::string> ConnectManage::mayLogPeerLine(std::string_view kind) {
  auto verdict = peerLines_.admit(hostIP_, kind);
  if (!verdict) return std::nullopt;
  return foundation::PeerWarningLimiter::suffix(verdict);
}

// Starts the heartbeat with one tick at once and then one every kHeartbeatSeconds. The data clock
// is set first, since a time left from an earlier connection could make that first tick report the
// receiver offline. An older timer is stopped, so two never run side by side.
void ConnectManage::startChectACK() {
  reciveBordCastTime_ = channel::wallSeconds();
  stopChectACK();
  KLOG_INFO("ConnectManage startChectACK");
  chectACK();
  heartBeatIndex_ = 0;
  ackTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                          foundation::seconds(kHeartbeatSeconds), true,
                                          [this] { chectACK(); });
}

void ConnectManage::stopChectACK() {
  if (ackTimer_) ackTimer_->invalidate();
  ackTimer_.reset();
}

// One heartbeat tick: gives up, dials again or sends a heartbeat, as heartbeatTickAction says.
void ConnectManage::chectACK() {
  double t = channel::wallSeconds();
  switch (channel::heartbeatTickAction(t - lastReconnectTime_, t - reciveBordCastTime_)) {
    case channel::HeartbeatTickAction::Offline: ackTimerOut(); return;
    case channel::HeartbeatTickAction::Redial:
      KLOG_INFO("didn't receiveheartbeat for %.1f seconds", t - reciveBordCastTime_);
      // Goes straight to CreateSocket, not through redialer_, so it counts as a fresh attempt and
      // restarts the pacing. CreateSocket also clears notAnswering_, which is why the flag is set
      // after the call; the next data then posts the answering notice.
      reCreateSocket();
      notAnswering_ = true;
      post("ackTimeOut");
      return;
    case channel::HeartbeatTickAction::SendHeartbeat: break;
  }
  int64_t index = channel::takeHeartbeatIndex(heartBeatIndex_);
  if (tcpSocket_) {
    // Noted right before a direct write, without the extra main-queue turn that write() takes,
    // because the round-trip sample is measured from here.
    lastHeartbeatSendMs_ = channel::wallMilliseconds();
    tcpSocket_->write(channel::frameMessage(Json{{"heartbeat", index}}),
                      net::AsyncTcpSocket::kNoTimeout, 0);
  }
}

// Gives the receiver up after too long a silence. The timer is stopped and removeReConnect_ set
// before the notice goes out, so a waiting re-dial already finds itself unwanted.
void ConnectManage::ackTimerOut() {
  logEndOfRepeats("before giving up");
  KLOG_INFO("didn't receiveheartbeat for 36 seconds !!!!! , will disconnect all");
  stopChectACK();
  removeReConnect_ = true;
  post("DeviceOffline",
       foundation::Error{"device offline ,didn't receiveheartbeat for 36 seconds", 2, ""});
  KLOG_INFO("ConnectManage will disconnectTcp 2222");
  disconnectTcp();
}

// Reports this client's name and version, and repeats that until the receiver replies. The
// one-shot timer calls this method again, which arms the next one; the chain ends with a reply, a
// reset, a stopped timer or a device that is no longer connected.
void ConnectManage::sendSenderInfo() {
  replyClientInfoSuc_ = false;
  std::string name =
      foundation::UserDefaults::standard().stringForKey("KorviaMacClientName").value_or("");
  // A stored name that is empty counts as none, and the user name takes its place.
  if (name.empty()) name = foundation::ProcessInfo::userName();
  std::string version = foundation::ProcessInfo::appVersion();
  send("reportClientInfo", Json{{"reportClientInfo", "N"},
                                {"clientName", name},
                                {"clientType", 5},
                                {"isTouchable", 0},
                                {"versionName", version},
                                {"versionCode", channel::integerValue(Json(version)).value_or(0)}});
  stopClientInfoRepeat();
  uint64_t epoch = epoch_;
  clientInfoTimer_ = foundation::Timer::schedule(
      foundation::DispatchQueue::main(), foundation::seconds(kClientInfoRepeatSeconds), false,
      [this, epoch] {
        if (epoch != epoch_ || replyClientInfoSuc_) return;
        auto device = DataManage::sharedDataManage().curConnectDevice();
        if (device && device->isConnect) sendSenderInfo();
      });
}

void ConnectManage::stopClientInfoRepeat() {
  if (clientInfoTimer_) clientInfoTimer_->invalidate();
  clientInfoTimer_.reset();
}

// Announces the disconnect to the receiver. The mark is set before the message goes out, so the
// drop that follows is taken as our own; a new dial clears it.
void ConnectManage::sayWillDisconnect() {
  auto& self = sharedConnectManage();
  self.isDisconnectBySelf_ = true;
  self.send("disconnect", Json{{"disconnect", "N"}});
}

void ConnectManage::sendData(std::string framed) { write(std::move(framed), "data"); }

// Hands a framed message to the main queue. The socket is looked up again when the task runs, so a
// message queued before a re-dial goes to the new socket, and one queued before a reset is
// dropped.
void ConnectManage::write(std::string framed, std::string kind, bool acknowledgement) {
  if (framed.empty() || !tcpSocket_) return;
  uint64_t epoch = epoch_;
  foundation::DispatchQueue::main().async([this, epoch, framed = std::move(framed),
                                           kind = std::move(kind), acknowledgement] {
    if (epoch != epoch_ || !tcpSocket_) return;
    if (acknowledgement) {
      // Once left out, they stay out until the receiver has taken what waited for it then, so a
      // receiver at the edge of the hold does not make each one a stretch of its own.
      bool written = false;
      if (acknowledgementsLeftOut_ == 0 || caughtUp()) {
        const uint64_t hold = channel::kAcknowledgementHoldBytes;
        // Takes the message only while less than 16 KiB (16384 bytes) of earlier data still waits
        // for the receiver; the result says whether it was written.
        written = tcpSocket_->writeWhilePeerReads(framed, hold, net::AsyncTcpSocket::kNoTimeout, 0);
      }
      // Not written for want of a connection is no sign of a receiver that stopped reading.
      if (written || tcpSocket_->isConnected()) noteAcknowledgementWritten(written);
      if (!written) return;
    } else {
      tcpSocket_->write(framed, net::AsyncTcpSocket::kNoTimeout, 0);
    }
    // Some messages answer the receiver's (replyInfo each reportInfo), so the receiver
    // decides how often these come too.
    if (auto suffix = mayLogPeerLine("send " + kind)) {
      // The line's closing newline is left out of the log. A string_view has no terminating NUL,
      // so its length is passed with it.
      std::string_view shown(framed);
      if (shown.ends_with('\n')) shown.remove_suffix(1);
      KLOG_INFO("ConnectManage send cmd str = %.*s%s", static_cast<int>(shown.size()), shown.data(),
                suffix->c_str());
    }
  });
}

// Tells whether acknowledgements may start again. With a mark set, the receiver must have taken at
// least that many bytes, and a count that can no longer be read means no. Without a mark, an empty
// write queue has to do.
bool ConnectManage::caughtUp() const {
  // Nothing waiting here is no sign of it where the system tells what the receiver took: what
  // waited may have gone into a send buffer that had room, or grew, while it read nothing.
  if (catchUpAt_) {
    const auto taken = tcpSocket_->bytesTakenByPeer();
    return taken && *taken >= *catchUpAt_;
  }
  return tcpSocket_->writeBacklog().unfinishedWrites == 0;
}

// Keeps the account of a stretch of left-out acknowledgements: the first one sets the mark and may
// warn, further ones are only counted, and the first one written again logs the count and ends the
// stretch.
void ConnectManage::noteAcknowledgementWritten(bool written) {
  if (!written) {
    // Returning here keeps the first mark. Moved with each message, it would run ahead of a
    // receiver that is slowly catching up.
    if (acknowledgementsLeftOut_++ > 0) return;
    // Caught up once it has taken all that waits for it now, here and in the system.
    const auto taken = tcpSocket_->bytesTakenByPeer();
    catchUpAt_.reset();
    // With 100000 bytes taken and 20000 still waiting the mark is 120000, and acknowledgements are
    // tried again once the receiver has taken that many.
    if (taken) catchUpAt_ = *taken + tcpSocket_->bytesNotTakenByPeer();
    if (auto suffix = mayLogPeerLine("acknowledgements left out")) {
      KLOG_WARN(
          "ConnectManage the receiver is not keeping up with what is sent: its messages go "
          "unacknowledged until it has taken what waits for it now%s",
          suffix->c_str());
    }
    return;
  }
  if (acknowledgementsLeftOut_ == 0) return;
  if (auto suffix = mayLogPeerLine("acknowledgements again")) {
    KLOG_INFO(
        "ConnectManage the receiver has taken what waited for it: %llu acknowledgements were "
        "left out%s",
        static_cast<unsigned long long>(acknowledgementsLeftOut_), suffix->c_str());
  }
  acknowledgementsLeftOut_ = 0;
  catchUpAt_.reset();
}

void ConnectManage::send(std::string_view kind, const Json& message) {
  write(channel::frameMessage(message), std::string(kind));
}

// Like send(), but the message may be left out while the receiver is not reading; use it only for
// replies whose loss does no harm.
void ConnectManage::acknowledge(std::string_view kind, const Json& message) {
  write(channel::frameMessage(message), std::string(kind), true);
}

void ConnectManage::exitFullscreen() {
  replyexitFullscreenSuc_ = false;
  send("exitFullscreen", Json{{"exitFullscreen", "N"}});
}
void ConnectManage::AcceptedCast(int32_t answer) {
  send("replyCastInvite", Json{{"replyCastInvite", answer}});
}
void ConnectManage::requestCast(int64_t kind) { send("requestCast", Json{{"requestCast", kind}}); }
void ConnectManage::cancelCast() { send("cancelCastRequest", Json{{"cancelCastRequest", "N"}}); }
void ConnectManage::sendexitWait() { send("exitWait", Json{{"exitWait", "N"}}); }
// The receiver sets the pace of these replies, one for each reportInfo, so they go out as
// acknowledgements that may be skipped.
void ConnectManage::replySevInfo() { acknowledge("replyInfo", Json{{"replyInfo", "N"}}); }
void ConnectManage::replyShareFile(int64_t answer) {
  send("replyShareFile", Json{{"replyShareFile", answer}});
}
void ConnectManage::replyShareFileStatus(int64_t status) {
  send("shareFileStatus", Json{{"shareFileStatus", status}});
}
void ConnectManage::getClientList() {
  send("getClientList", Json{{"getClientList", "getClientList"}});
}
void ConnectManage::acceptHost(bool accept) { send("acceptHost", Json{{"acceptHost", accept}}); }
void ConnectManage::assignHost(const std::string& ip) {
  send("assignHost", Json{{"assignHost", true}, {"clientIP", ip}});
}
void ConnectManage::assignClientCast(const std::string& ip) {
  send("assignClientCast", Json{{"assignClientCast", true}, {"clientIP", ip}});
}
void ConnectManage::disconnectWithSever(const std::string& ip) {
  send("disconnectWithServer", Json{{"disconnectWithServer", true}, {"clientIP", ip}});
}
// Without an address there is no client to allow or refuse, so nothing is sent.
void ConnectManage::allowClientCast(const std::optional<std::string>& ip, bool allow) {
  if (!ip) return;
  send("allowClientCast", Json{{"allowClientCast", allow}, {"clientIP", *ip}});
}
void ConnectManage::assignFullScreen(const std::string& ip, bool allow) {
  send("assignFullScreen", Json{{"assignFullScreen", allow}, {"clientIP", ip}});
}
void ConnectManage::captureToBoard(int64_t value) {
  sharedConnectManage().send("captureToBoard", Json{{"captureToBoard", value}});
}
// Sends the same message as sendexitWait but also clears the device's waiting state at once,
// without waiting for an answer.
void ConnectManage::exitWait() {
  send("exitWait", Json{{"exitWait", "N"}});
  if (auto device = DataManage::sharedDataManage().curConnectDevice()) device->waitStaus = 0;
}

// Parses one message, logs it within the limiter's bounds and acts on its kind. Text that is no
// JSON object is dropped quietly.
void ConnectManage::analysisData(const std::string& message) {
  // Messages are copied and printed by code that recurses once per level, and a line the
  // framer takes may hold a tree many times its size: only those within the peer limits of
  // nesting and expansion are read.
  if (!foundation::jsonWithinLimits(message)) return;
  // The last argument turns exceptions off, so bad input gives a discarded value, which the next
  // line tests for.
  Json object = Json::parse(message, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return;
  auto kind = channel::classifyMessage(object);
  // Heartbeat replies come with each heartbeat and would fill the log, so they are left out of it.
  if (kind != channel::JsonMessageKind::ReplyHeartbeat) {
    if (auto suffix = mayLogPeerLine(channel::messageKindName(kind))) {
      KLOG_INFO("ConnectManage read cmd = %s%s", foundation::logSafeText(message).c_str(),
                suffix->c_str());
    }
  }
  switch (kind) {
    case channel::JsonMessageKind::ReplyHeartbeat: handleHeartbeatReply(object); break;
    case channel::JsonMessageKind::RequestCastClient: break;
    // at() throws for a missing key, so classifyMessage may return InviteCast only for an object
    // that has it.
    case channel::JsonMessageKind::InviteCast: post("inviteCast", object.at("inviteCast")); break;
    case channel::JsonMessageKind::CancelCastInvite: post("cancelCastInvite"); break;
    case channel::JsonMessageKind::DisconnectClient:
      post("DeviceOffline", foundation::Error{"disconnect by reciver", 1, ""});
      // The drop that follows then ends as Nothing in jsonDisconnectAction instead of dialling a
      // receiver that has sent us away. The notice carries code 1, while giving up after silence
      // carries code 2.
      removeReConnect_ = true;
      break;
    case channel::JsonMessageKind::ReplyClientInfo: handleClientInfo(object); break;
    case channel::JsonMessageKind::ReplyCastRequest:
      post("replyCastRequest", channel::integerForKey(object, "replyCastRequest"));
      break;
    case channel::JsonMessageKind::ReplyExitFullscreen: break;
    case channel::JsonMessageKind::ReportInfo:
      // The device is updated before the notice, so observers read the new values.
      reflushReciveInfo(object);
      post("reportInfo");
      break;
    case channel::JsonMessageKind::RequestShareFile: post("requestShareFile", object); break;
    case channel::JsonMessageKind::ReplySafeModeCastRequest:
      post("replySafeModeCastRequest", object);
      break;
    case channel::JsonMessageKind::Other: break;
  }
}

// Takes a round-trip sample, then compares the reported state with the device's and posts a notice
// for each difference. Apart from castMode, a changed value is stored before its notice goes out,
// so observers find it in place.
void ConnectManage::handleHeartbeatReply(const Json& object) {
  auto device = DataManage::sharedDataManage().curConnectDevice();
  int64_t nowMs = channel::wallMilliseconds();
  if (auto rtt = channel::heartbeatRttSample(lastHeartbeatSendMs_, nowMs); rtt && rttSink_) {
    rttSink_->pushHeartbeatRttSample(*rtt);
  }
  // A value that is no whole number within the field's range reads like a missing one.
  int32_t castMode = channel::readInt32(object, "castMode").value_or(0);
  int32_t castState = channel::readInt32(object, "castState").value_or(0);
  int32_t mirrorMode = channel::readInt32(object, "mirrorMode").value_or(0);
  int32_t multiScreen = channel::readInt32(object, "multiScreen").value_or(0);

  if (auto hardCode = channel::readInt32(object, "hardCodeState"); device && hardCode) {
    device->hardCodeState = *hardCode;
  }
  if (auto mirrorControl = channel::readInteger(object, "mirrorControl")) {
    int64_t stopTime = DataManage::sharedDataManage().lastSendStopMirTime();
    // With the preview stop sent at 10000 ms, a reply at 11499 ms is ignored and one at 11500 ms
    // is read. The return skips the rest of the reply too, so the other modes wait for a later
    // one.
    if (channel::isWithinPreviewStopQuietTime(stopTime, nowMs)) {
      if (auto suffix = mayLogPeerLine("mirrorControl ignored")) {
        KLOG_INFO("mirrorControl ignored %lld ms after the preview stop%s",
                  static_cast<long long>(nowMs - stopTime), suffix->c_str());
      }
      return;
    }
    int64_t value = *mirrorControl;
    // Without a device the old value counts as 0, so a value other than 0 still posts the change.
    int64_t old = device ? device->mirrorControl : 0;
    if (value != old) {
      if (auto suffix = mayLogPeerLine("mirrorControl")) {
        KLOG_INFO("mirrorControl change , old = %d , new = %d%s", static_cast<int>(old),
                  static_cast<int>(value), suffix->c_str());
      }
      if (device) device->mirrorControl = value;
      post("mirrorControlChange");
    }
  }
  if (!device) return;
  // The device is not updated here, so the notice is posted again with each differing reply until
  // its handler stores the mode.
  if (castMode != device->sendfileModel) {
    // Stored by the connected screen when it handles the change.
    if (auto suffix = mayLogPeerLine("castMode")) {
      KLOG_INFO("sendfileModel change , old = %d , new = %d%s", device->sendfileModel, castMode,
                suffix->c_str());
    }
    post("castModeChange", static_cast<int64_t>(castMode));
  }
  if (multiScreen != device->multiScreenModel) {
    if (auto suffix = mayLogPeerLine("multiScreen")) {
      KLOG_INFO("multiScreenModel change , old = %d , new = %d%s", device->multiScreenModel,
                multiScreen, suffix->c_str());
    }
    device->multiScreenModel = multiScreen;
    post("MultiScreenModelChange");
  }
  if (castState != device->castStatus) {
    if (auto suffix = mayLogPeerLine("castState")) {
      KLOG_INFO("castStatus change , old = %d , new = %d%s", device->castStatus, castState,
                suffix->c_str());
    }
    device->castStatus = castState;
    post("castStatusChange");
  }
  if (mirrorMode != device->mirrorModel) {
    if (auto suffix = mayLogPeerLine("mirrorMode")) {
      KLOG_INFO("mirror Model change , old = %d , new = %d%s", device->mirrorModel, mirrorMode,
                suffix->c_str());
    }
    device->mirrorModel = mirrorMode;
    post("TVMirrorModeChange");
  }
  if (object.contains("exclusiveDeviceIp")) {
    const Json& holder = object.at("exclusiveDeviceIp");
    // Null or an empty text means that no device holds exclusive use, giving 0. Otherwise 1 stands
    // for our own address and 2 for another; if our address is unknown, the result is 2 as well.
    if (holder.is_null() || (holder.is_string() && holder.get<std::string>().empty())) {
      device->exclusiveType = 0;
    } else {
      auto own = ownAddress_ ? ownAddress_() : std::nullopt;
      bool mine = holder.is_string() && own && holder.get<std::string>() == *own;
      device->exclusiveType = mine ? 1 : 2;
    }
  }
  // Comes last, so whoever waits for the first known state finds the fields above already filled
  // in.
  if (device->stateAwaited) {
    device->stateAwaited = false;
    post(kStateKnownNotification);
  }
}

// Stores what the receiver says about itself. Most fields change only when the message holds a
// usable value, so a short reply does not wipe what was known.
void ConnectManage::handleClientInfo(const Json& object) {
  if (auto device = DataManage::sharedDataManage().curConnectDevice()) {
    if (auto rotation = channel::readInteger(object, "rotation"))
      device->serverRotation = *rotation;
    device->reciveSevInfo = true;
    if (auto supportMirror = channel::readInteger(object, "supportMirror")) {
      // The field has the opposite sense: 1 gives false, and any other whole number gives true.
      device->unnSupportMirror = *supportMirror != 1;
    }
    if (auto name = textForKey(object, "deviceName")) device->mDevicename = *name;
    if (auto platform = textForKey(object, "platform")) device->serverPlatform = *platform;
    if (object.contains("isProVersion"))
      device->isPro = channel::boolForKey(object, "isProVersion");
    if (object.contains("safeMode")) {
      device->veskoSafetyVer = channel::boolForKey(object, "safeMode");
    }
    device->complexNetworkSupport = channel::boolForKey(object, "complexNetworkSupport");
  }
  // Stops the repeats of sendSenderInfo, also when there is no device to store the details in.
  replyClientInfoSuc_ = true;
  post("replyClientInfo");
}

// Acknowledges first, so the receiver gets its answer even when no device is set; then it copies
// the fields that are present.
void ConnectManage::reflushReciveInfo(const Json& object) {
  replySevInfo();
  auto device = DataManage::sharedDataManage().curConnectDevice();
  if (!device) return;
  if (auto rotation = channel::readInteger(object, "rotation")) device->serverRotation = *rotation;
  if (auto name = textForKey(object, "deviceName")) device->mDevicename = *name;
  // The features arrive as hexadecimal text and are stored as a number.
  if (auto features = textForKey(object, "features")) device->mFps = channel::hexValue(*features);
}

// Brings the channel back to its starting state. Advancing epoch_ makes queued writes, re-dials
// and timer calls from before do nothing when their turn comes.
void ConnectManage::reset() {
  ++epoch_;
  stopChectACK();
  stopClientInfoRepeat();
  if (tcpSocket_) {
    // The old socket may still finish its writes, but must not report back into the fresh state.
    tcpSocket_->setDelegate(nullptr);
    channel::SocketCloser::closeAfterWriting(std::move(tcpSocket_));
  }
  hostIP_.clear();
  isReconnecting_ = false;
  notAnswering_ = false;
  removeReConnect_ = false;
  isDisconnectBySelf_ = false;
  reciveBordCastTime_ = lastReconnectTime_ = 0;
  heartBeatIndex_ = 0;
  lastHeartbeatSendMs_ = 0;
  replyClientInfoSuc_ = false;
  replyexitFullscreenSuc_ = false;
  framer_.reset();
  dropReceived();
  redialer_.reset();
  failures_ = {};
  acknowledgementsLeftOut_ = 0;
  catchUpAt_.reset();
  rttSink_ = nullptr;
  setOwnAddressProvider(nullptr);
}

}  // namespace krlink
