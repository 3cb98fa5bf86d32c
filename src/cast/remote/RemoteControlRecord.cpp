/*
 * Converts 16-byte big-endian records to and from their struct one byte at a time, so host byte
 * order and buffer alignment don't matter.
 */
#include "cast/remote/RemoteControlRecord.h"

namespace cast {

namespace {

uint32_t readBE32(const uint8_t* p) {
  // Widened before shifting, since a plain byte would promote to signed int. Bytes 00 00 00 6E
  // give 110.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void writeBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

RemoteControlRecord RemoteControlRecord::decode(std::span<const uint8_t, kSize> bytes) {
  RemoteControlRecord r;
  r.type = readBE32(bytes.data());
  // FF FF FF FE becomes -2.
  r.value = static_cast<int32_t>(readBE32(bytes.data() + 4));
  r.tv_sec = readBE32(bytes.data() + 8);
  r.tv_nsec = readBE32(bytes.data() + 12);
  return r;
}

std::array<uint8_t, RemoteControlRecord::kSize> RemoteControlRecord::encode() const {
  std::array<uint8_t, kSize> out{};
  writeBE32(out.data(), type);
  writeBE32(out.data() + 4, static_cast<uint32_t>(value));
  writeBE32(out.data() + 8, tv_sec);
  writeBE32(out.data() + 12, tv_nsec);
  return out;
}

}  // namespace cast
