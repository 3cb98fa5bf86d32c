/*
 * Plays the receiver's JSON control port over a FakeTcpServer. The server's thread passes bytes to
 * handle(), which cuts them into lines, sorts these into parsed objects and malformed text, and
 * picks at most one reply for each object. Tests script the replies and read the records from
 * their own threads, with mutex_ guarding both.
 */
#include "support/channelfake/FakeJsonChannel.h"

namespace fakerx {

FakeJsonChannel::FakeJsonChannel(std::string address, uint16_t port)
    : server_(std::move(address), port) {
  server_.onData([this](int client, const std::string& bytes) { handle(client, bytes); });
  server_.onClose([this](int client) {
    std::lock_guard lock(mutex_);
    buffers_.erase(client);
  });
  heartbeatState_ = {{"castMode", 0}, {"castState", 0}, {"mirrorMode", 0}, {"multiScreen", 0}};
}

// Replaces the whole object, so a default field missing from the new state is no longer sent.
void FakeJsonChannel::setHeartbeatState(Json state) {
  std::lock_guard lock(mutex_);
  heartbeatState_ = std::move(state);
}

void FakeJsonChannel::setAnswerHeartbeats(bool on) {
  std::lock_guard lock(mutex_);
  answerHeartbeats_ = on;
}

void FakeJsonChannel::setSilent(bool on) {
  std::lock_guard lock(mutex_);
  silent_ = on;
}

void FakeJsonChannel::setClientInfoReply(std::optional<Json> reply) {
  std::lock_guard lock(mutex_);
  clientInfoReply_ = std::move(reply);
}

void FakeJsonChannel::push(const Json& message) { server_.broadcast(message.dump() + "\n"); }

void FakeJsonChannel::pushRaw(const std::string& bytes, std::chrono::milliseconds delay) {
  for (int c : server_.clients()) server_.send(c, bytes, delay);
}

void FakeJsonChannel::handle(int client, const std::string& bytes) {
  std::vector<std::string> replies;
  {
    std::lock_guard lock(mutex_);
    std::string& buffer = buffers_[client];
    buffer += bytes;
    for (size_t lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n')) {
      std::string line = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      // With exceptions turned off, bad input comes back as a discarded value; a throw here would
      // escape the server's thread and end the process. An empty line counts as malformed too.
      Json message = Json::parse(line, nullptr, false);
      if (message.is_discarded() || !message.is_object()) {
        malformed_.push_back(line);
        continue;
      }
      received_.push_back(message);
      if (silent_) continue;
      if (message.contains("heartbeat") && answerHeartbeats_) {
        // Works on a copy, so the stored state never gains the echoed number: {"heartbeat": 5} is
        // answered with the state plus "replyHeartbeat": 5.
        Json reply = heartbeatState_;
        reply["replyHeartbeat"] = message["heartbeat"];
        replies.push_back(reply.dump() + "\n");
      } else if (message.contains("reportClientInfo") && clientInfoReply_) {
        replies.push_back(clientInfoReply_->dump() + "\n");
      }
    }
  }
  // Sent once mutex_ is released, so it is not held while the server takes its own lock.
  for (auto& r : replies) server_.send(client, r);
}

std::vector<FakeJsonChannel::Json> FakeJsonChannel::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<FakeJsonChannel::Json> FakeJsonChannel::receivedWithKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& m : received_) {
    if (m.contains(key)) out.push_back(m);
  }
  return out;
}

std::vector<std::string> FakeJsonChannel::malformedLines() const {
  std::lock_guard lock(mutex_);
  return malformed_;
}

}  // namespace fakerx
