/*
 * Holds a socket and its closer in a main-queue map until the close ends. Three routes lead to
 * finish: the socket's disconnect callback, the give-up timer, and a queued turn for a socket that
 * was already disconnected. Whichever comes first takes the closer out of the map, stops the timer
 * and runs the callback.
 */
#include "link/channel/SocketCloser.h"

#include <map>

namespace krlink::channel {

namespace {
// Closers in flight, owned here until their socket is gone.
std::map<SocketCloser*, std::unique_ptr<SocketCloser>>& inFlight() {
  // Never destroyed, so closers still waiting at exit aren't torn down by static destruction.
  static auto* m = new std::map<SocketCloser*, std::unique_ptr<SocketCloser>>;
  return *m;
}
}  // namespace

void SocketCloser::closeAfterWriting(std::unique_ptr<net::AsyncTcpSocket> socket,
                                     std::function<void()> done) {
  auto& main = foundation::DispatchQueue::main();
  if (!socket) {
    if (done) main.async(std::move(done));
    return;
  }
  std::unique_ptr<SocketCloser> closer(new SocketCloser(std::move(done)));
  SocketCloser* self = closer.get();
  self->socket_ = std::move(socket);
  inFlight().emplace(self, std::move(closer));
  self->socket_->setDelegate(self, main);
  self->giveUp_ = foundation::Timer::schedule(main, foundation::seconds(kGiveUpSeconds), false,
                                              [self] { self->finish(); });
  if (self->socket_->isDisconnected()) {
    main.async([self] { self->finish(); });
    return;
  }
  self->socket_->disconnectAfterWriting();
}

void SocketCloser::didDisconnect(net::AsyncTcpSocket&, const std::optional<foundation::Error>&) {
  finish();
}

void SocketCloser::finish() {
  auto it = inFlight().find(this);
  if (it == inFlight().end()) return;
  std::shared_ptr<SocketCloser> owned(std::move(it->second));
  // The entry goes before done runs, so done can start another close with the map already settled.
  inFlight().erase(it);
  if (owned->giveUp_) owned->giveUp_->invalidate();
  auto done = std::move(owned->done_);
  owned->socket_->setDelegate(nullptr);
  // Released on a later turn: this may run inside the socket's own callback.
  foundation::DispatchQueue::main().async([owned] {});
  if (done) done();
}

}  // namespace krlink::channel
