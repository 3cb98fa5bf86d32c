#pragma once

// For tests that step virtual time while the app and its fakes talk over real loopback sockets:
// after each step, the loop that waits looks until the real work the step started has settled,
// however long a loaded machine takes over it, instead of giving it a fixed slice of real time.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "link/channel/KorviaAppObjects.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/net/IoThread.h"
#include "support/LoopbackPeer.h"
#include "support/channelfake/FakeTcpServer.h"

namespace fakerx {

// One look at the exchange between this process and its fakes on `addresses`: it lets the I/O
// thread finish what it has, runs what that thread handed the direct-cast heartbeat's queue (a
// receiver's answer is read there, off the main queue, so the main queue alone would call a tick
// at rest while its answer still waits), runs the test's own `barriers` (the queues its work
// passes through, in the order the work flows), lets the I/O thread finish what they handed it
// and runs the main queue. Answers whether nothing was under way, before or after: no task ran on
// the main queue, no socket with an end on `addresses` has a connection, byte or datagram on its
// way, and every fake server waits with nothing left to handle.
inline bool exchangeAtRest(const std::vector<std::string>& addresses,
                           const std::function<void()>& barriers = {}) {
  bool atRest = testsupport::loopbackAtRest(addresses) && FakeTcpServer::everyServerIdle();
  net::waitForIoThread();
  if (auto directCast = krlink::KorviaAppObjects::getDirectCastQueue()) directCast->sync([] {});
  if (barriers) barriers();
  net::waitForIoThread();
  atRest = foundation::DispatchQueue::main().drain() == 0 && atRest;
  return atRest && testsupport::loopbackAtRest(addresses) && FakeTcpServer::everyServerIdle();
}

// The condition for a loop that waits after a step of virtual time: `done` holds, or two looks in
// a row (`atRest`, one look each time the loop asks) found nothing under way. Two, as work moving
// between a thread and a queue at the moment of one look can slip past it, not past the next.
inline std::function<bool()> settledOr(std::function<bool()> atRest, std::function<bool()> done) {
  return [atRest = std::move(atRest), done = std::move(done), inARow = 0]() mutable {
    if (done()) return true;
    inARow = atRest() ? inARow + 1 : 0;
    return inARow >= 2;
  };
}

// Runs the main queue until settledOr(atRest, done) holds, looking every millisecond, or until
// `limit` of real time (the safety net) has passed. Whether it holds.
inline bool runUntilSettled(std::function<bool()> atRest, std::function<bool()> done,
                            std::chrono::milliseconds limit) {
  auto settled = settledOr(std::move(atRest), std::move(done));
  auto& main = foundation::DispatchQueue::main();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    main.drain();
    if (settled()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    main.waitForWork(std::min(deadline, now + std::chrono::milliseconds(1)));
  }
}

}  // namespace fakerx
