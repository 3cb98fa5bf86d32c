#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/DispatchQueue.h"

namespace preview {

class KRReverseCastHandle;

// Receives the packets of the reverse-cast stream, on the handle's processing queue. The bytes
// are valid only during the call.
class KRReverseCastHandleDelegate {
 public:
  virtual ~KRReverseCastHandleDelegate() = default;
  virtual void reverseCastHandleDidReceiveVideoData(KRReverseCastHandle& handle,
                                                    const std::string& ip,
                                                    std::span<const uint8_t> data, int16_t type) {}
  virtual void reverseCastHandleDidReceiveAudioData(KRReverseCastHandle& handle,
                                                    const std::string& ip,
                                                    std::span<const uint8_t> data,
                                                    int32_t audioType) {}
};

// Reassembles the receiver's reverse-cast byte stream into packets behind the 128-byte media
// header:
//
//   offset 0   4         6       8                  16            128
//          | length L | type | 0 0 | 32.32 timestamp | zero ...... | L payload bytes |
//            (LE 32)   (LE 16)
//
// Only length and type are read. Types 0x100/0x200 (configuration) and 0x101/0x201 (pictures)
// go to the delegate as video, 0x202 as audio of kind 4; others are skipped whole. A length of
// 2,097,025 or more is taken for corruption: one byte is dropped and a header looked for at the
// next. More than 2 MB of unconsumed bytes empties the buffer.
//
// handleMessage() only queues the bytes on the serial queue
// "com.korvia.reverse.cast.handle.dataProcessing"; work still queued when the handle goes is
// dropped, and the destructor waits for a hand-over in progress, so the delegate is never
// called after the handle is gone.
class KRReverseCastHandle {
 public:
  static constexpr size_t kMaxBuffer = 2097152;
  static constexpr size_t kHeaderLength = 128;
  static constexpr uint32_t kMaxPayload = kMaxBuffer - kHeaderLength;  // 2,097,024

  KRReverseCastHandle(std::string ip, KRReverseCastHandleDelegate* delegate);
  ~KRReverseCastHandle();
  KRReverseCastHandle(const KRReverseCastHandle&) = delete;
  KRReverseCastHandle& operator=(const KRReverseCastHandle&) = delete;

  void handleMessage(std::vector<uint8_t> bytes);
  // Waits until every byte queued so far has been processed (tests).
  void waitUntilProcessed();
  // Bytes received and not yet consumed (tests); call after waitUntilProcessed().
  size_t bufferedBytes() const;
  const std::string& ipAddress() const { return ipAddress_; }

 private:
  struct State;
  void process(std::vector<uint8_t> bytes);

  std::string ipAddress_;
  std::shared_ptr<foundation::DispatchQueue> dataProcessingQueue_;
  std::shared_ptr<State> state_;
};

}  // namespace preview
