/*
 * Runs an HTTPS server on a thread of its own so that a test can script an update reply and files,
 * then look at the queries that arrived. The constructor registers the handlers, binds a free port
 * and starts listening; the destructor stops the server and joins the thread. Handlers run on the
 * server's threads, so replies, files, the last form and the query count are shared under one
 * mutex.
 */
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// The update service on 127.0.0.1 over HTTPS: answers the query with a scripted JSON reply
// and serves files by path; a path marked as an error answers 404 with an HTML page.
class FakeUpdateServer {
 public:
  FakeUpdateServer(const std::string& certFile, const std::string& keyFile)
      : server_(certFile.c_str(), keyFile.c_str()) {
    server_.Post("/app_update.php", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++queries_;
      lastForm_ = req.params;
      res.status = replyStatus_;
      res.set_content(reply_, "application/json");
    });
    // Keys are compared with the whole request path, so setFile needs the leading slash: "/a.zip"
    // matches url("/a.zip"). A path that was not set beforehand gets the 404 page.
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        res.set_content(
            "<html><body><h1>404 Not Found</h1>" + std::string(600, ' ') + "</body></html>",
            "text/html");
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // Binding before the thread starts fixes port_, so host() and url() are valid as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Bounded: the listener is bound already; this only waits for its thread to poll.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~FakeUpdateServer() {
    // stop() makes listen_after_bind() return; without it join() would wait forever.
    server_.stop();
    thread_.join();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "https://" + host() + path; }

  void setReply(std::string json, int status = 200) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(json);
    replyStatus_ = status;
  }
  void setFile(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  int queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }
  std::multimap<std::string, std::string> lastForm() const {
    std::lock_guard lock(mutex_);
    return {lastForm_.begin(), lastForm_.end()};
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string reply_ = "{}";
  int replyStatus_ = 200;
  std::map<std::string, std::string> files_;
  httplib::Params lastForm_;
  int queries_ = 0;
};

}  // namespace testsupport
