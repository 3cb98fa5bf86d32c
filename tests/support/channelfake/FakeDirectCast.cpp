/*
 * Plays the receiver's direct-cast port over a FakeTcpServer: the server's thread passes bytes to
 * handle(), which logs them, cuts each client's stream at empty lines and answers when the
 * switches allow. Tests flip the switches and read the results from other threads under the same
 * mutex_.
 */
#include "support/channelfake/FakeDirectCast.h"

#include <vector>

namespace fakerx {

FakeDirectCast::FakeDirectCast(std::string address, uint16_t port)
    : server_(std::move(address), port) {
  server_.onData([this](int client, const std::string& bytes) { handle(client, bytes); });
  server_.onClose([this](int client) {
    std::lock_guard lock(mutex_);
    buffers_.erase(client);
  });
}

void FakeDirectCast::setAnswerHeartbeats(bool on) {
  std::lock_guard lock(mutex_);
  answer_ = on;
}

void FakeDirectCast::setSilent(bool on) {
  std::lock_guard lock(mutex_);
  silent_ = on;
}

int FakeDirectCast::answeredHeartbeats() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

void FakeDirectCast::handle(int client, const std::string& bytes) {
  std::vector<std::string> replies;
  {
    std::lock_guard lock(mutex_);
    received_ += bytes;
    std::string& buffer = buffers_[client];
    buffer += bytes;
    for (size_t end = buffer.find("\r\n\r\n"); end != std::string::npos;
         end = buffer.find("\r\n\r\n")) {
      std::string message = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      // The message is already out of the buffer, so switching answers on later does not answer
      // it.
      if (!answer_ || silent_) continue;
      std::string cseq = "0";
      // "CSeq: 7" yields "7". If it is the last line, no line end follows and the copy runs to the
      // message's end; without the field the answer carries "0".
      if (auto at = message.find("CSeq: "); at != std::string::npos) {
        auto from = at + 6;
        cseq = message.substr(from, message.find("\r\n", from) - from);
      }
      replies.push_back("RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n\r\n");
      ++answered_;
    }
  }
  for (auto& reply : replies) server_.send(client, reply);
}

std::string FakeDirectCast::receivedBytes() const {
  std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace fakerx
