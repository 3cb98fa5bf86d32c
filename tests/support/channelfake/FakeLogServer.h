#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace fakerx {

// The receiver's small HTTP interface: GET /remote/logcat?operation=11 answers the log bytes.
class FakeLogServer {
 public:
  static constexpr uint16_t kDefaultPort = 8000;

  FakeLogServer(std::string address, uint16_t port);
  ~FakeLogServer();
  bool start();
  void stop();
  uint16_t port() const { return port_; }

  void setLog(std::string bytes);
  // The HTTP status of the answer (200 by default); the body is the log bytes either way.
  void setStatus(int status);
  int requestCount() const { return requests_; }
  // The request targets seen (path and query).
  std::vector<std::string> targets() const;

 private:
  std::string address_;
  uint16_t port_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string log_;
  int status_ = 200;
  std::vector<std::string> targets_;
  std::atomic<int> requests_{0};
};

}  // namespace fakerx
