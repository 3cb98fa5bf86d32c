#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace krfiles {

// A service announcement on the local network (DNS-SD): instance name, type, port.
struct ServiceRecord {
  std::string name;
  std::string type;
  uint16_t port = 0;
  bool operator==(const ServiceRecord&) const = default;
};

// Where announcements go. The application's is Avahi (makeAvahiPublisher); tests record. Its
// calls are made on the window's thread and return at once.
class ServicePublisher {
 public:
  virtual ~ServicePublisher() = default;
  // Whether an announcement can be made from here at all (asks no daemon).
  virtual bool daemonReachable() = 0;
  // False when the record was refused. True when it is taken: announced now or, by a publisher
  // that waits for its daemon, once one answers (and again from every new one) until withdraw().
  virtual bool publish(const ServiceRecord& record) = 0;
  virtual void withdraw() = 0;
};

// The file server's announcement: asked for when the server starts, where one can be made, and
// withdrawn when it stops. Without a daemon nothing is announced and nothing is reported as an
// error: the receiver learns the address from the "Openfile" command all the same.
class KRFileSharePublishing {
 public:
  // The server's type, as the daemons write it (no trailing dot).
  static constexpr const char* kServiceType = "_http._tcp";
  static constexpr size_t kMaxNameBytes = 63;  // one DNS label

  explicit KRFileSharePublishing(std::unique_ptr<ServicePublisher> publisher);
  ~KRFileSharePublishing();
  KRFileSharePublishing(const KRFileSharePublishing&) = delete;
  KRFileSharePublishing& operator=(const KRFileSharePublishing&) = delete;

  // The record for the server on `port`, named after this computer: the host name cut to one
  // DNS label at a character boundary, "Korvia" when there is none.
  static ServiceRecord recordFor(uint16_t port, const std::string& hostName);

  void serverStarted(uint16_t port, const std::string& hostName);
  // Safe to call when nothing was announced, and twice.
  void serverStopped();
  // The record is taken by the publisher (see ServicePublisher::publish).
  bool isPublished() const { return published_; }

 private:
  std::unique_ptr<ServicePublisher> publisher_;
  bool started_ = false;
  bool published_ = false;
};

// This computer's host name (empty when unknown).
std::string localHostName();

// Announces through the Avahi daemon on the system bus, from a thread of its own: the record is
// announced once a daemon answers there, again from a new daemon or bus, and withdrawn with the
// connection. Nothing is announced when this process runs in a network namespace other than the
// system's (the daemon would announce addresses the server is not listening on).
std::unique_ptr<ServicePublisher> makeAvahiPublisher();

}  // namespace krfiles
