#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake {

// The receiver's side of discovery: answers the sender's search datagram on UDP 48689 with a
// reply text, sent from the receiver's own address to the sender's address and port.
//
// Search datagram (50 bytes): 12 zero bytes, the keyword length 14 as a big-endian 32-bit
// word, 4 zero bytes, "FindTolmarBox:", 16 zero bytes. Anything else is counted and ignored.
//
// Several fakes can share one host or namespace: each binds its listening socket with address
// reuse, so a broadcast reaches all of them, and answers from a socket bound to its own address.
class FakeDiscovery {
 public:
  struct Options {
    std::string ownAddress;     // the receiver's address; replies come from here
    std::string listenAddress;  // where requests arrive; empty: ownAddress (unicast only).
                                // A subnet's broadcast address or "0.0.0.0" hears broadcasts.
    uint16_t port = 48689;
    std::string reply;  // e.g. "KR:Room 1:8121:x:x:100101:3c"
  };

  explicit FakeDiscovery(Options options);
  ~FakeDiscovery();
  FakeDiscovery(const FakeDiscovery&) = delete;
  FakeDiscovery& operator=(const FakeDiscovery&) = delete;

  // Opens the sockets on the calling thread (so a thread inside a network namespace gets them
  // there) and starts answering. False with a reason when a socket could not be set up.
  bool start(std::string* error = nullptr);
  void stop();

  // A silent receiver hears requests but answers none. Both apply to the searches not yet
  // counted in searchesSeen().
  void setSilent(bool silent) { silent_ = silent; }
  void setReply(std::string reply);

  // The port requests arrive on (the chosen one when Options::port was 0).
  uint16_t localPort() const;

  int searchesSeen() const { return searches_; }
  int repliesSent() const { return replies_; }
  int othersSeen() const { return others_; }
  // Where the search datagrams came from ("address:port").
  std::vector<std::string> senders() const;

  static bool isSearchDatagram(const uint8_t* data, size_t size);

 private:
  void loop();

  Options options_;
  std::mutex mutex_;
  std::vector<std::string> senders_;
  std::atomic<bool> silent_{false};
  std::atomic<int> searches_{0};
  std::atomic<int> replies_{0};
  std::atomic<int> others_{0};
  int listenFd_ = -1;
  int replyFd_ = -1;  // the listening socket itself when listening on ownAddress
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace fake
