#pragma once

// Internal to the socket library: the one I/O thread every socket's asynchronous work runs on.
// Only the library's sources include this header (it pulls in Asio).

#include <asio.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Scheduler.h"

namespace net {

class IoService {
 public:
  // Created on first use and never destroyed, so sockets owned by long-lived singletons can
  // still be torn down while static objects go away.
  static IoService& shared();

  asio::io_context& context() { return context_; }

  template <typename F>
  void post(F&& f) {
    asio::post(context_, std::forward<F>(f));
  }
  // A socket's pump: posted at once, or, while a WriteBatch lives on the calling thread, held
  // and posted with the batch's other pumps as one task when the outermost batch ends.
  void postPump(std::function<void()> pump);
  // While a WriteBatch lives on the calling thread: keeps `send` to run on this thread when the
  // outermost batch ends (before the batch's pumps are posted, so pumps it asks for join them)
  // and returns true. Without a batch it returns false: the caller sends now.
  bool holdForBatch(std::function<void()> send);

  // A one-shot time-out measured on the scheduler's clock (so tests on a virtual clock control
  // it); `onIo` runs on the I/O thread. Invalidate the returned timer to cancel it. A time-out
  // of zero or less means "none" and returns null.
  std::shared_ptr<foundation::Timer> scheduleTimeout(double seconds, std::function<void()> onIo);

  bool isIoThread();

 private:
  IoService();
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::shared_ptr<foundation::DispatchQueue> timeoutQueue_;
  std::thread thread_;
};

// Maps an Asio error to the library's error scheme (see SocketError.h).
foundation::Error errorFromAsio(const std::error_code& ec, const std::string& context = {});

// Parses a numeric IPv4/IPv6 address ("localhost" is taken as 127.0.0.1).
std::optional<asio::ip::address> parseAddress(const std::string& host);

}  // namespace net
