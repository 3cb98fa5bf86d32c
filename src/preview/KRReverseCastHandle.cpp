#include "preview/KRReverseCastHandle.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/PeerWarningLimiter.h"

namespace preview {

namespace {
// A media header's payload length: its first four bytes, little-endian.
uint32_t lengthAt(const uint8_t* header) {
  return uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
         uint32_t(header[3]) << 24;
}
}  // namespace

struct KRReverseCastHandle::State {
  std::mutex mutex;  // held for the whole processing of one read and by the destructor
  KRReverseCastHandle* handle = nullptr;
  KRReverseCastHandleDelegate* delegate = nullptr;
  std::vector<uint8_t> dataBuffer;
  // What the stream makes us log: a garbled stream must not write a line per skipped byte.
  foundation::PeerWarningLimiter warnings;
};

KRReverseCastHandle::KRReverseCastHandle(std::string ip, KRReverseCastHandleDelegate* delegate)
    : ipAddress_(std::move(ip)),
      dataProcessingQueue_(
          foundation::DispatchQueue::serial("com.korvia.reverse.cast.handle.dataProcessing")),
      state_(std::make_shared<State>()) {
  state_->handle = this;
  state_->delegate = delegate;
  state_->dataBuffer.reserve(kMaxBuffer);
}

KRReverseCastHandle::~KRReverseCastHandle() {
  std::lock_guard lock(state_->mutex);
  state_->handle = nullptr;
  state_->delegate = nullptr;
}

void KRReverseCastHandle::handleMessage(std::vector<uint8_t> bytes) {
  if (bytes.empty()) return;
  std::weak_ptr<State> weak = state_;
  dataProcessingQueue_->async([weak, bytes = std::move(bytes)]() mutable {
    auto state = weak.lock();
    if (!state) return;
    std::lock_guard lock(state->mutex);
    if (!state->handle) return;
    state->handle->process(std::move(bytes));
  });
}

void KRReverseCastHandle::waitUntilProcessed() {
  dataProcessingQueue_->sync([] {});
}

size_t KRReverseCastHandle::bufferedBytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->dataBuffer.size();
}

// Runs on the processing queue under state_->mutex.
void KRReverseCastHandle::process(std::vector<uint8_t> bytes) {
  std::vector<uint8_t>& buffer = state_->dataBuffer;
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  if (buffer.size() > kMaxBuffer) {
    if (auto v = state_->warnings.admit(ipAddress_, "overflow")) {
      KLOG_WARN(
          "KRReverseCastHandle: Data buffer overflow! Current length: %zu, Max: %zu. Resetting "
          "buffer.%s",
          buffer.size(), kMaxBuffer, foundation::PeerWarningLimiter::suffix(v).c_str());
    }
    buffer.clear();
    return;
  }
  size_t offset = 0;
  while (buffer.size() - offset >= kHeaderLength) {
    const uint8_t* header = buffer.data() + offset;
    const uint32_t length = lengthAt(header);
    const auto type = static_cast<int16_t>(uint16_t(header[4]) | uint16_t(header[5]) << 8);
    if (length > kMaxPayload) {
      // Each byte of a garbled run is dropped in turn until a header could start; the run is
      // skipped in one step and its lines judged at once, so garbage costs a scan per byte,
      // not a trip through the log limit.
      size_t skipped = 1;
      while (buffer.size() - offset - skipped >= kHeaderLength &&
             lengthAt(header + skipped) > kMaxPayload) {
        ++skipped;
      }
      if (auto v = state_->warnings.admit(ipAddress_, "resync", skipped)) {
        KLOG_WARN(
            "KRReverseCastHandle: Invalid payload_length %u detected for type %d. Discarding 1 "
            "byte to attempt resync.%s",
            length, type, foundation::PeerWarningLimiter::suffix(v).c_str());
      }
      offset += skipped;
      continue;
    }
    if (buffer.size() - offset < kHeaderLength + length) break;  // wait for the rest
    if (length == 0) {
      if (auto v = state_->warnings.admit(ipAddress_, "empty packet")) {
        KLOG_DEBUG("KRReverseCastHandle: Payload length is 0, removing %zu bytes (header only).%s",
                   kHeaderLength, foundation::PeerWarningLimiter::suffix(v).c_str());
      }
      offset += kHeaderLength;
      continue;
    }
    std::span<const uint8_t> payload(header + kHeaderLength, length);
    KRReverseCastHandleDelegate* delegate = state_->delegate;
    const auto utype = static_cast<uint16_t>(type);
    if (delegate && (utype == 0x100 || utype == 0x101 || utype == 0x200 || utype == 0x201)) {
      delegate->reverseCastHandleDidReceiveVideoData(*this, ipAddress_, payload, type);
    } else if (delegate && utype == 0x202) {
      delegate->reverseCastHandleDidReceiveAudioData(*this, ipAddress_, payload, 4);
    } else if (auto v = state_->warnings.admit(ipAddress_, "unhandled type")) {
      KLOG_INFO(
          "KRReverseCastHandle: Unhandled stream type: %d, payload_length: %u. Skipping "
          "packet.%s",
          type, length, foundation::PeerWarningLimiter::suffix(v).c_str());
    }
    offset += kHeaderLength + length;
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace preview
