#include "platform/net/IoService.h"

#include <future>
#include <utility>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"
#include "platform/net/IoThread.h"
#include "platform/net/SocketError.h"
#include "platform/net/WriteBatch.h"

namespace net {

IoService& IoService::shared() {
  static auto* service = new IoService();
  return *service;
}

IoService::IoService()
    : work_(asio::make_work_guard(context_)),
      timeoutQueue_(foundation::DispatchQueue::serial("com.korvia.net.timeouts")),
      thread_([this] {
        foundation::useSignalStackOnThisThread();
        for (;;) {
          try {
            context_.run();
            return;
          } catch (const std::exception& e) {
            // A handler must never take the I/O thread down with it.
            KLOG_ERROR("net: I/O handler threw: %s", e.what());
          }
        }
      }) {
  thread_.detach();
}

namespace {
// The sends and pumps held back by the WriteBatch objects alive on this thread.
struct HeldPumps {
  int depth = 0;
  std::vector<std::function<void()>> sends;  // run on this thread when the batch ends
  std::vector<std::function<void()>> pumps;  // posted to the I/O thread as one task
};
thread_local HeldPumps heldPumps;
}  // namespace

void IoService::postPump(std::function<void()> pump) {
  if (heldPumps.depth > 0) {
    heldPumps.pumps.push_back(std::move(pump));
    return;
  }
  post(std::move(pump));
}

bool IoService::holdForBatch(std::function<void()> send) {
  if (heldPumps.depth == 0) return false;
  heldPumps.sends.push_back(std::move(send));
  return true;
}

WriteBatch::WriteBatch() { ++heldPumps.depth; }

WriteBatch::~WriteBatch() {
  if (heldPumps.depth == 1) {
    // Still counted as held while they run: what they cannot finish joins the one task below.
    while (!heldPumps.sends.empty()) {
      for (const auto& send : std::exchange(heldPumps.sends, {})) send();
    }
  }
  if (--heldPumps.depth > 0 || heldPumps.pumps.empty()) return;
  IoService::shared().post([pumps = std::exchange(heldPumps.pumps, {})] {
    for (const auto& pump : pumps) pump();
  });
}

bool IoService::isIoThread() { return context_.get_executor().running_in_this_thread(); }

void waitForIoThread() {
  auto& io = IoService::shared();
  if (io.isIoThread()) return;
  std::promise<void> done;
  // Twice round: completions the thread gathers while the first task waits run before the
  // second one.
  io.post([&io, &done] { io.post([&done] { done.set_value(); }); });
  done.get_future().wait();
}

IoThreadHold::IoThreadHold() {
  std::promise<void> held;
  IoService::shared().post([&held, released = release_.get_future()]() mutable {
    held.set_value();
    released.wait();
  });
  held.get_future().wait();
}

IoThreadHold::~IoThreadHold() { release_.set_value(); }

std::shared_ptr<foundation::Timer> IoService::scheduleTimeout(double seconds,
                                                              std::function<void()> onIo) {
  if (!(seconds > 0)) return nullptr;
  return foundation::Timer::schedule(*timeoutQueue_, foundation::seconds(seconds), false,
                                     [this, onIo = std::move(onIo)] { post(onIo); });
}

foundation::Error errorFromAsio(const std::error_code& ec, const std::string& context) {
  if (ec == asio::error::eof) return socketError(kSocketClosedError, context);
  if (ec.category() == asio::system_category() || ec.category() == std::system_category() ||
      ec.category() == std::generic_category()) {
    return posixError(ec.value(), context);
  }
  return socketError(kSocketOtherError,
                     context.empty() ? ec.message() : context + ": " + ec.message());
}

std::optional<asio::ip::address> parseAddress(const std::string& host) {
  if (host == "localhost") return asio::ip::address_v4::loopback();
  std::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  return address;
}

}  // namespace net
