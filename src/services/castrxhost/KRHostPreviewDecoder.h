#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace shell {

// What the stream receiver host needs of the receiver-screen decoder (the preview implements it).
class KRHostPreviewDecoder {
 public:
  virtual ~KRHostPreviewDecoder() = default;
  // flag 0: codec configuration; 1: picture. Runs on the stream server's thread; the bytes are
  // valid only during the call.
  virtual void decodeFrameData(const uint8_t* data, size_t length, int8_t flag,
                               const std::string& ip) = 0;
  // The receiver ended its screen stream by itself.
  virtual void exitPreviewForAbnormalBySelf() = 0;
};

}  // namespace shell
