#include "files/KRFileSharePublishing.h"

#include <unistd.h>

#include "platform/foundation/Log.h"

namespace krfiles {

KRFileSharePublishing::KRFileSharePublishing(std::unique_ptr<ServicePublisher> publisher)
    : publisher_(std::move(publisher)) {}

KRFileSharePublishing::~KRFileSharePublishing() { serverStopped(); }

ServiceRecord KRFileSharePublishing::recordFor(uint16_t port, const std::string& hostName) {
  std::string name = hostName;
  if (name.size() > kMaxNameBytes) {
    size_t cut = kMaxNameBytes;
    // Never end inside a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  if (name.empty()) name = "Korvia";
  return {name, kServiceType, port};
}

void KRFileSharePublishing::serverStarted(uint16_t port, const std::string& hostName) {
  // One announcement per run of the server, whatever became of it.
  if (!publisher_ || started_) return;
  started_ = true;
  if (!publisher_->daemonReachable()) return;  // nothing to announce through; not an error
  ServiceRecord record = recordFor(port, hostName);
  // The publisher says when the announcement is made.
  published_ = publisher_->publish(record);
  if (!published_) KLOG_INFO("file server not announced: the daemon refused the record");
}

void KRFileSharePublishing::serverStopped() {
  started_ = false;
  if (!published_) return;
  published_ = false;
  publisher_->withdraw();
}

std::string localHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace krfiles
