/*
 * Plays the receiver's side of the text command protocol on top of a FakeTcpServer. Arriving bytes
 * gather per client until an empty line completes a command; an accepted auth line opens the
 * connection, and later commands are recorded and matched to the responder set for their keyword.
 * All bookkeeping is done under mutex_, but responders run after it is released, so a responder
 * may call back into this object.
 */
#include "support/channelfake/FakeCommandChannel.h"

namespace fakerx {

namespace {

// Splits one complete command at its line ends. The raw text must still carry its four terminator
// bytes, since the subtraction would wrap round on anything shorter.
// "CHECKPASSWORD\r\n1234\r\n\r\n" gives the keyword "CHECKPASSWORD" and the one argument "1234".
FakeCommandChannel::Command parseCommand(int client, std::string raw) {
  FakeCommandChannel::Command c;
  c.client = client;
  c.raw = std::move(raw);
  std::string body = c.raw.substr(0, c.raw.size() - 4);
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t end = body.find("\r\n", start);
    std::string line =
        body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (first) {
      c.keyword = line;
      first = false;
    } else {
      c.args.push_back(line);
    }
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return c;
}

}  // namespace

FakeCommandChannel::FakeCommandChannel(std::string address, uint16_t port, std::string authWord)
    : server_(std::move(address), port), authWord_(std::move(authWord)) {
  server_.onData([this](int client, const std::string& bytes) { handle(client, bytes); });
  // Descriptors are reused, so a later connection with the same number would otherwise inherit
  // leftover bytes and the authenticated mark.
  server_.onClose([this](int client) {
    std::lock_guard lock(mutex_);
    buffers_.erase(client);
    authed_.erase(client);
    connectionOf_.erase(client);
  });
  setReply("getServerInfo", Reply{{defaultServerInfo()}});
}

std::string FakeCommandChannel::defaultServerInfo() {
  return R"({"name":"Fake Room","feature":"100341","flavor":"pro","versionFeature":3,)"
         R"("tvMirrorCrossNetworkMode":0})";
}

void FakeCommandChannel::setResponder(const std::string& keyword, Responder responder) {
  std::lock_guard lock(mutex_);
  responders_[keyword] = std::move(responder);
}

void FakeCommandChannel::setReply(const std::string& keyword, Reply reply) {
  setResponder(keyword, [reply](const Command&) { return std::optional<Reply>(reply); });
}

void FakeCommandChannel::setPassword(const std::string& password) {
  setResponder("CHECKPASSWORD", [password](const Command& c) {
    bool ok = !c.args.empty() && c.args[0] == password;
    return std::optional<Reply>(Reply{{ok ? "success" : "failed"}});
  });
}

std::string FakeCommandChannel::receivedBytes() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void FakeCommandChannel::handle(int client, const std::string& bytes) {
  std::vector<std::pair<Command, Responder>> toAnswer;
  bool reject = false;
  {
    std::lock_guard lock(mutex_);
    // An open client keeps the number it has. The count rises with a connection's first bytes, so
    // a client that connects and sends nothing gets no number.
    auto [known, added] = connectionOf_.try_emplace(client, connections_ + 1);
    if (added) ++connections_;
    int connection = known->second;
    std::string& buffer = buffers_[client];
    buffer += bytes;
    received_ += bytes;
    // One read may hold several commands or only part of one; what follows the last terminator
    // stays buffered for the next call.
    for (size_t end = buffer.find("\r\n\r\n"); end != std::string::npos;
         end = buffer.find("\r\n\r\n")) {
      Command c = parseCommand(client, buffer.substr(0, end + 4));
      c.connection = connection;
      buffer.erase(0, end + 4);
      if (!authed_[client]) {
        authLines_.push_back(c.raw);
        std::string expected = "sdcard 56000 " + authWord_;
        if (c.keyword == "auth" && c.args.size() == 1 && c.args[0] == expected) {
          authed_[client] = true;
          continue;
        }
        // Whatever came in behind a bad auth line is dropped with it, so it is neither recorded
        // nor answered.
        ++rejected_;
        reject = true;
        buffer.clear();
        break;
      }
      commands_.push_back(c);
      // A command without a responder has been recorded all the same; an empty responder, as
      // setSilent() stores, counts as none.
      auto it = responders_.find(c.keyword);
      if (it != responders_.end() && it->second) toAnswer.emplace_back(c, it->second);
    }
  }
  if (reject) {
    server_.close(client);
    return;
  }
  for (auto& [command, responder] : toAnswer) {
    auto reply = responder(command);
    if (!reply) continue;
    // Delays add up from piece to piece: with a gap of 60 ms, three pieces are queued for 0, 60
    // and 120 ms.
    std::chrono::milliseconds at(0);
    for (auto& piece : reply->pieces) {
      server_.send(client, piece, at);
      at += reply->gap;
    }
  }
}

void FakeCommandChannel::answer(const Command& command, const std::string& bytes) {
  std::optional<int> client;
  {
    std::lock_guard lock(mutex_);
    // Looked up by connection number, because the descriptor stored in the command may belong to a
    // newer connection by now.
    for (const auto& [fd, connection] : connectionOf_) {
      if (connection == command.connection) client = fd;
    }
  }
  if (client) server_.send(*client, bytes);
}

std::vector<FakeCommandChannel::Command> FakeCommandChannel::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> FakeCommandChannel::authLines() const {
  std::lock_guard lock(mutex_);
  return authLines_;
}

int FakeCommandChannel::rejectedConnections() const {
  std::lock_guard lock(mutex_);
  return rejected_;
}

}  // namespace fakerx
