#pragma once

// The receiver's side of the remote-control wire format, written from the protocol
// description on its own: 16-byte records of four big-endian 32-bit fields
// (type, value, tv_sec, tv_nsec), one after another with nothing in between.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testsupport {

struct RemoteRecord {
  uint32_t type = 0;
  int64_t value = 0;  // sent as its low 32 bits
  int64_t second = 0;
  int64_t third = 0;
};

inline void appendBE32(std::vector<uint8_t>& out, uint64_t v) {
  out.push_back(uint8_t((v >> 24) & 0xFF));
  out.push_back(uint8_t((v >> 16) & 0xFF));
  out.push_back(uint8_t((v >> 8) & 0xFF));
  out.push_back(uint8_t(v & 0xFF));
}

inline std::vector<uint8_t> remoteRecordBytes(std::initializer_list<RemoteRecord> records) {
  std::vector<uint8_t> out;
  for (const auto& r : records) {
    appendBE32(out, r.type);
    appendBE32(out, uint64_t(r.value));
    appendBE32(out, uint64_t(r.second));
    appendBE32(out, uint64_t(r.third));
  }
  return out;
}

inline std::vector<uint8_t> remoteRecordBytes(const std::vector<RemoteRecord>& records) {
  std::vector<uint8_t> out;
  for (const auto& r : records) {
    appendBE32(out, r.type);
    appendBE32(out, uint64_t(r.value));
    appendBE32(out, uint64_t(r.second));
    appendBE32(out, uint64_t(r.third));
  }
  return out;
}

}  // namespace testsupport
