/*
 * Holds the protocol A conversation with one receiver on a worker thread. Public calls store
 * parameters and queue a code; the worker connects, asks for server info and lets replies set
 * allowed_ and cameraAvailable_, which decide whether it requests permission, sends queued
 * commands, waits or ends. Replies pass through exchange and parseReply, and a changed status
 * reaches the callback on that same thread. Separate mutexes cover the idle wait, the descriptor
 * and the queue. The active flags remember which starts to ask for again after a reconnect.
 */
#include "roomdev/ByomClient.h"

#include <cjson/cJSON.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/foundation/PeerDocumentLimits.h"
#include "platform/foundation/SignalStack.h"

namespace roomdev {

namespace {

// Raised in start before the thread exists and lowered as the worker's last act, so a worker that
// stop has joined is no longer counted.
std::atomic<int> gLiveClientWorkers{0};

uint64_t nowMs() {
  // A steady clock keeps the heartbeat interval right when the wall clock is changed.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

struct JsonFree {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonFree>;

}  // namespace

ByomClient::ByomClient(std::string address, ByomStatusCallback callback, void* user)
    : ByomClient(std::move(address), callback, user, Config{}) {}

ByomClient::ByomClient(std::string address, ByomStatusCallback callback, void* user, Config config)
    : address_(std::move(address)), callback_(callback), user_(user), config_(config) {}

ByomClient::~ByomClient() { stop(); }

int ByomClient::liveWorkers() { return gLiveClientWorkers.load(); }

void ByomClient::start() {
  if (running_.exchange(true)) return;
  // A deny clears running_ but leaves the thread joinable, and assigning to a joinable std::thread
  // would terminate the process.
  if (worker_.joinable()) worker_.join();  // a worker that ended by itself
  connectFailed_ = false;
  // An earlier stop leaves this raised, which would cut short the new worker's connect and pauses.
  wakeFd_.clear();
  gLiveClientWorkers++;
  worker_ = std::thread([this] {
    foundation::useSignalStackOnThisThread();
    run();
    gLiveClientWorkers--;
  });
}

void ByomClient::stop() {
  {
    std::lock_guard lock(stateMutex_);
    // Changed under the lock that heartbeatOrWait holds while it tests running_ and begins to
    // wait, so the notification cannot fall between the two.
    running_ = false;
  }
  wake_.notify_all();
  wakeFd_.raise();
  {
    // Ends a send or receive in progress; the worker closes the descriptor itself, so it is
    // closed once and never reused under it.
    std::lock_guard lock(socketMutex_);
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }
  // A thread cannot join itself: when stop is called from the status callback, the worker finishes
  // on its own and stays joinable for a later start or stop.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  // A failed connection was reported when it failed: stop stays silent.
}

void ByomClient::enqueue(int code) {
  std::lock_guard lock(queueMutex_);
  // Codes keep the order of their latest request: with 1 and 4 waiting, another 1 gives 4, 1. A
  // start and a stop do not cancel each other; both stay queued.
  queue_.erase(std::remove(queue_.begin(), queue_.end(), code), queue_.end());
  queue_.push_back(code);
}

void ByomClient::startCamera(int width, int height, int fps) {
  // Stored before the code is queued, because bodyFor reads the values only when the command is
  // sent. A start repeated after a reconnect therefore uses the latest ones.
  cameraWidth_ = width;
  cameraHeight_ = height;
  cameraFps_ = fps;
  enqueue(kByomCameraStart);
}
void ByomClient::stopCamera() { enqueue(kByomCameraStop); }
void ByomClient::startMicphone(int sampleRate, int channels) {
  micSampleRate_ = sampleRate;
  micChannels_ = channels;
  enqueue(kByomMicStart);
}
void ByomClient::stopMicphone() { enqueue(kByomMicStop); }
void ByomClient::quit() { enqueue(kByomQuit); }

std::deque<int> ByomClient::queuedCommands() const {
  std::lock_guard lock(queueMutex_);
  return queue_;
}

// Builds the body of a command and changes the active flags as the command says, whatever the
// exchange's outcome.
std::string ByomClient::bodyFor(int code) {
  JsonPtr body(cJSON_CreateObject());
  auto text = [&](const char* name, const char* value) {
    cJSON_AddStringToObject(body.get(), name, value);
  };
  auto number = [&](const char* name, int value) {
    cJSON_AddNumberToObject(body.get(), name, value);
  };
  switch (code) {
    case kByomCameraStart:
      text("byom_tx_command", "byom_tx_camera_start");
      text("byom_tx_fmt", "byom_tx_fmt_h264");
      number("byom_tx_width", cameraWidth_);
      number("byom_tx_height", cameraHeight_);
      number("byom_tx_fps", cameraFps_);
      // Set before the request leaves, so the flag records what was asked, not what the receiver
      // granted. requeueActive relies on it to repeat the start on a new connection.
      cameraActive_ = 1;
      break;
    case kByomCameraStop:
      text("byom_tx_command", "byom_tx_camera_stop");
      cameraActive_ = 0;
      break;
    case kByomMicStart:
      text("byom_tx_command", "byom_tx_mic_start");
      number("byom_tx_sample", micSampleRate_);
      number("byom_tx_channel", micChannels_);
      text("byom_tx_fmt", "byom_tx_fmt_pcm");
      micphoneActive_ = 1;
      break;
    case kByomMicStop:
      text("byom_tx_command", "byom_tx_mic_stop");
      micphoneActive_ = 0;
      break;
    case kByomRequest: text("byom_tx_command", "byom_tx_request"); break;
    case kByomGetServerInfo: text("byom_tx_command", "byom_tx_get_serverinfo"); break;
    case kByomQuit:
      text("byom_tx_command", "byom_tx_quit");
      cameraActive_ = 0;
      break;
    default: break;
  }
  // cJSON_Print gives null when memory runs out; the body is then empty, and freeing null does
  // nothing.
  char* printed = cJSON_Print(body.get());
  std::string out = printed ? printed : "";
  cJSON_free(printed);
  if (out.size() > 2047) out.resize(2047);
  return out;
}

// Sends one request and reads one reply: 0 when the exchange counts as done, -1 when it failed.
// A SETUP needs a reply; an OPTIONS fails only on a send or receive error.
int ByomClient::exchange(const std::string& request, bool options) {
  int fd;
  {
    // Only the copy is made under the lock. Sending and receiving go on without it, so that stop
    // can take the lock and shut the socket down while the worker is blocked.
    std::lock_guard lock(socketMutex_);
    fd = socket_;
  }
  if (fd < 0) return -1;
  long sent =
      byom_socket_send(fd, request.data(), request.size(), config_.ioTimeoutMs, wakeFd_.fd());
  if (sent < 0) return -1;
  char buffer[2048] = {};
  long got = byom_socket_recv(fd, buffer, sizeof(buffer) - 1, config_.ioTimeoutMs, wakeFd_.fd());
  if (options ? got < 0 : got <= 0) return -1;
  if (got > 0) parseReply(buffer, got);
  return 0;
}

int ByomClient::sendCommand(int code) {
  {
    std::lock_guard lock(socketMutex_);
    if (socket_ < 0) return -1;
  }
  // The CSeq counter is shared with sendOptions and restarts at 0 on each connection, so the
  // server info request goes out with CSeq 0 and Command 32. Content-Length counts the body alone.
  std::string body = bodyFor(code);
  char request[2048];
  std::snprintf(request, sizeof(request),
                "SETUP rtsp://%s RTSP/1.0\r\nCSeq: %d\r\nVersion: %d\r\nCommand: %d\r\n"
                "Content-Length: %d\r\n\r\n%s",
                address_.c_str(), sequence_++, kVersion, code, static_cast<int>(body.size()),
                body.c_str());
  return exchange(request, false);
}

int ByomClient::sendOptions() {
  char request[2048];
  std::snprintf(
      request, sizeof(request),
      "OPTIONS rtsp://%s RTSP/1.0\r\nCSeq: %d\r\nVersion: %d\r\nContent-Length: 0\r\n\r\n",
      address_.c_str(), sequence_++, kVersion);
  return exchange(request, true);
}

ByomReply parseByomReply(std::string_view reply) {
  ByomReply out;
  size_t end = reply.find("\r\n\r\n");
  size_t header = reply.find("Content-Length: ");
  if (end == std::string_view::npos || header == std::string_view::npos) return out;
  // The header name with its colon and space is 16 characters long, and the copy gives strtol the
  // terminator a string_view lacks. From 32 followed by a line break it reads 32. The number only
  // tells whether there is a body, which is taken as everything after the blank line.
  std::string length(reply.substr(header + 16, 16));
  if (std::strtol(length.c_str(), nullptr, 10) <= 0) return out;
  std::string_view body = reply.substr(end + 4);
  if (!foundation::jsonWithinLimits(body)) return out;
  JsonPtr json(cJSON_ParseWithLength(body.data(), body.size()));
  if (!json || !cJSON_IsObject(json.get())) return out;
  cJSON* command = cJSON_GetObjectItem(json.get(), "byom_rx_command");
  if (cJSON_IsString(command) && command->valuestring) {
    // Any other command text leaves allowed unset, so the client keeps its earlier answer.
    if (std::strcmp(command->valuestring, "byom_rx_allow") == 0) out.allowed = 1;
    if (std::strcmp(command->valuestring, "byom_rx_deny") == 0) out.allowed = 0;
  }
  cJSON* available = cJSON_GetObjectItem(json.get(), "byom_tx_avalible");
  if (cJSON_IsNumber(available)) {
    // A number is reduced to 0 or 1 while a string keeps its value: the number 5 gives 1, the
    // string "5" gives 5.
    out.cameraAvailable = available->valuedouble != 0 ? 1 : 0;
  } else if (cJSON_IsString(available) && available->valuestring) {
    // The leading decimal value, held to the 32-bit range.
    long value = std::strtol(available->valuestring, nullptr, 10);
    out.cameraAvailable = static_cast<int>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
  }
  return out;
}

void ByomClient::parseReply(const char* text, long length) {
  if (length <= 0) return;
  ByomReply reply = parseByomReply(std::string_view(text, static_cast<size_t>(length)));
  // What the reply leaves out keeps its last value. The camera value starts at 0 here and at -1 in
  // lastStatus_, so the first reply is reported even when it says nothing.
  if (reply.allowed) allowed_ = *reply.allowed;
  if (reply.cameraAvailable) cameraAvailable_ = *reply.cameraAvailable;
  if (allowed_ != lastStatus_.allowed || cameraAvailable_ != lastStatus_.cameraAvailable) {
    lastStatus_.allowed = allowed_;
    lastStatus_.cameraAvailable = cameraAvailable_;
    report();
  }
}

void ByomClient::report() {
  if (callback_) callback_(lastStatus_, user_);
}

void ByomClient::heartbeatOrWait() {
  uint64_t now = nowMs();
  // lastHeartbeat_ is 0 on a new connection, so the first idle call sends at once. Later the
  // interval counts from the end of an exchange: with the default 1000 ms, one that ended at 5000
  // is followed by the next at 6000 or after.
  if (now - lastHeartbeat_ >= static_cast<uint64_t>(config_.heartbeatMs)) {
    if (!running_) return;
    int rc = sendOptions();
    lastHeartbeat_ = nowMs();
    heartbeatFailures_ = rc < 0 ? heartbeatFailures_ + 1 : 0;
    return;
  }
  std::unique_lock lock(stateMutex_);
  // enqueue does not signal wake_, so this timeout bounds how long an idle worker takes to notice
  // a new command.
  if (running_) wake_.wait_for(lock, std::chrono::milliseconds(config_.idleWaitMs));
}

int ByomClient::sendQueuedCommand() {
  // Held through the exchange, so an equal code queued meanwhile waits and is not erased with the
  // one just sent. parseReply may call the status callback inside this lock: that callback must
  // not queue commands or read the queue, or it would deadlock.
  std::lock_guard lock(queueMutex_);
  if (queue_.empty()) return 0;
  int code = queue_.front();
  // On failure the code stays queued for the next connection.
  if (sendCommand(code) != 0) return -1;
  queue_.erase(std::remove(queue_.begin(), queue_.end(), code), queue_.end());
  return 1;
}

void ByomClient::requeueActive() {
  std::lock_guard lock(queueMutex_);
  // A code already waiting is moved, not doubled, and the camera goes ahead of the microphone.
  for (int code : {kByomCameraStart, kByomMicStart}) {
    bool active = code == kByomCameraStart ? cameraActive_.load() : micphoneActive_.load();
    if (!active) continue;
    queue_.erase(std::remove(queue_.begin(), queue_.end(), code), queue_.end());
    queue_.push_back(code);
  }
}

void ByomClient::closeSocket() {
  std::lock_guard lock(socketMutex_);
  if (socket_ >= 0) byom_socket_close(socket_);
  // With -1 set under the lock, stop sees either an open descriptor or none, and a second call
  // does nothing.
  socket_ = -1;
}

void ByomClient::run() {
  connectFailed_ = false;
  while (running_) {
    // These start afresh on each connection; allowed_ and cameraAvailable_ carry over until a
    // reply changes them.
    lastHeartbeat_ = 0;
    heartbeatFailures_ = 0;
    permissionRequested_ = 0;
    sequence_ = 0;
    int fd = byom_socket_connect_timeout(address_.substr(0, 63).c_str(), config_.port,
                                         config_.ioTimeoutMs, wakeFd_.fd());
    if (fd < 0) {
      if (!running_) break;  // the stop ended the attempt: not a failure of the receiver
      connectFailed_ = true;
      // Reported when it happens, so the fall-back to protocol B starts now, not at a later
      // stop (when nobody may be listening any more).
      lastStatus_.connected = 0;
      report();
      wakeFd_.sleep(config_.pauseMs);
      break;
    }
    {
      std::lock_guard lock(socketMutex_);
      socket_ = fd;
    }
    // A stop may have looked for the socket before it was stored and shut nothing down. It clears
    // running_ first, so this check catches that case and the close below the loop frees the
    // descriptor.
    if (!running_) break;
    lastStatus_.connected = 1;
    requeueActive();
    // Sent directly, since queued commands wait for the permission and camera state that this
    // reply can supply.
    sendCommand(kByomGetServerInfo);

    bool reconnect = false;
    while (running_) {
      if (allowed_ < 0) {
        if (cameraAvailable_ == 1 && permissionRequested_ == 0) {
          bool wanted = false;
          {
            std::lock_guard lock(queueMutex_);
            wanted = std::any_of(queue_.begin(), queue_.end(),
                                 [](int c) { return c == kByomCameraStart || c == kByomMicStart; });
          }
          // Marked only after success, so a failed request is tried again on a later pass.
          if (wanted && sendCommand(kByomRequest) == 0) permissionRequested_ = 1;
        }
        heartbeatOrWait();
      } else if (allowed_ == 1 && cameraAvailable_ != 0) {
        int rc = sendQueuedCommand();
        if (rc < 0) {
          reconnect = true;
          break;
        }
        // A backlog goes out command after command, without idle waits between.
        if (rc == 1) continue;
        heartbeatOrWait();
      } else if (allowed_ == 1) {
        // Allowed, but the camera is unavailable for now: active starts go back into the queue,
        // and heartbeat replies can bring the change that releases them.
        requeueActive();
        heartbeatOrWait();
      } else {
        running_ = false;  // denied: the worker ends after the deny was reported
        break;
      }
      if (heartbeatFailures_ > 5) {
        reconnect = true;
        break;
      }
    }
    (void)reconnect;
    closeSocket();
    if (running_) wakeFd_.sleep(config_.pauseMs);
  }
  closeSocket();
}

}  // namespace roomdev
