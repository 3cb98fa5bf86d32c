#include "support/channelfake/FakeDirectCast.h"

namespace fakerx {

FakeDirectCast::FakeDirectCast(std::string address, uint16_t port)
    : server_(std::move(address), port) {
  server_.onData([this](int, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    received_ += bytes;
  });
}

std::string FakeDirectCast::receivedBytes() const {
  std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace fakerx
