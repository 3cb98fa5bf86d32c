/*
 * Serves a settable log over HTTP from a thread of its own and notes each target asked for. The
 * request handler runs on httplib's threads and shares the log, the status and the targets with
 * the test under mutex_.
 */
#include "support/channelfake/FakeLogServer.h"

#include <httplib.h>

namespace fakerx {

FakeLogServer::FakeLogServer(std::string address, uint16_t port)
    : address_(std::move(address)), port_(port), server_(std::make_unique<httplib::Server>()) {
  server_->Get("/remote/logcat", [this](const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    std::string target = req.path;
    if (!req.params.empty()) {
      target += "?";
      bool first = true;
      // Rebuilt from the parsed parameters, so order and escaping may differ from what the client
      // wrote.
      for (const auto& [k, v] : req.params) {
        if (!first) target += "&";
        first = false;
        target += k + "=" + v;
      }
    }
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
    res.status = status_;
    res.set_content(log_, status_ / 100 == 2 ? "application/octet-stream" : "text/html");
  });
}

FakeLogServer::~FakeLogServer() { stop(); }

bool FakeLogServer::start() {
  // Binding comes before the thread starts, so port() is already the real port when start()
  // returns. Both kinds of failure end up at or below zero.
  int bound = port_ == 0 ? server_->bind_to_any_port(address_)
                         : (server_->bind_to_port(address_, port_) ? port_ : -1);
  if (bound <= 0) return false;
  port_ = static_cast<uint16_t>(bound);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

void FakeLogServer::stop() {
  // Makes a second stop(), or one without a successful start(), do nothing.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void FakeLogServer::setLog(std::string bytes) {
  std::lock_guard lock(mutex_);
  log_ = std::move(bytes);
}

void FakeLogServer::setStatus(int status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

std::vector<std::string> FakeLogServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

}  // namespace fakerx
