// What the receiver sends the preview: the reverse-cast stream (128-byte media headers and their
// payloads, in reads cut at arbitrary places) when the first byte is even, and the numbered
// screen-snapshot datagrams that make up JPEG pictures when it is odd. Any bytes must be taken
// without a crash; every packet handed on must lie within what was fed, every picture must be
// a whole JPEG within the size limit. Reads and datagrams are kept to fuzzsupport::kMaxReads;
// an input may be a recipe for a longer one (platform/fuzz/Recipe.h).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/fuzz/LongInputs.h"
#include "platform/fuzz/Reads.h"
#include "platform/fuzz/Recipe.h"
#include "preview/ImageLoader.h"
#include "preview/KRReverseCastHandle.h"

namespace {

// As -max_len in fuzz_preview_input.options: what a recipe may expand to.
constexpr size_t kMaxInput = 8394544;

struct StreamCheck : preview::KRReverseCastHandleDelegate {
  size_t handed = 0;
  void check(std::span<const uint8_t> data) {
    if (data.size() > preview::KRReverseCastHandle::kMaxPayload) __builtin_trap();
    if (!data.empty()) {
      volatile uint8_t sink = data.front() ^ data.back();
      (void)sink;
    }
    handed += data.size();
  }
  void reverseCastHandleDidReceiveVideoData(preview::KRReverseCastHandle&, const std::string&,
                                            std::span<const uint8_t> data, int16_t) override {
    check(data);
  }
  void reverseCastHandleDidReceiveAudioData(preview::KRReverseCastHandle&, const std::string&,
                                            std::span<const uint8_t> data, int32_t) override {
    check(data);
  }
};

struct PictureCheck : preview::NSPreviewImageDelegate {
  void onImageCaptured(const std::vector<uint8_t>& jpeg) override {
    if (jpeg.size() > preview::ImageLoader::kMaxImage) __builtin_trap();
    if (preview::ImageLoader::isJPEGValid(jpeg) != 0) __builtin_trap();
  }
};

void reverseCastStream(std::span<const uint8_t> bytes, size_t step) {
  StreamCheck check;
  {
    preview::KRReverseCastHandle handle("127.0.0.1", &check);
    fuzzsupport::ReadLengths lengths(bytes.size(), step);
    for (size_t at = 0; at < bytes.size();) {
      auto part = bytes.subspan(at, std::min(lengths.next(), bytes.size() - at));
      at += part.size();
      handle.handleMessage(std::vector<uint8_t>(part.begin(), part.end()));
    }
    handle.waitUntilProcessed();
    if (handle.bufferedBytes() > preview::KRReverseCastHandle::kMaxBuffer) __builtin_trap();
  }
  if (check.handed > bytes.size()) __builtin_trap();
}

// Datagrams: a 2-byte big-endian length, then the datagram; no more than kMaxReads of them (the
// longest picture takes 129).
void snapshotDatagrams(std::span<const uint8_t> bytes) {
  // One loader for the run: making a socket per input would leave the fuzzer little time for
  // anything else. Port 1 on loopback: the snapshot request it sends at start goes nowhere.
  static PictureCheck check;
  static preview::ImageLoader* const loader = [] {
    auto* made = new preview::ImageLoader("127.0.0.1", 1);
    made->setPreviewDelegate(&check);
    made->start();
    return made;
  }();
  // An empty one-packet picture first ends whatever the last input left half-collected, so
  // every input starts from the same state.
  std::vector<uint8_t> boundary(preview::ImageLoader::kHeaderLength, 0);
  boundary[3] = 1;
  loader->onUdpSocketDidReceiveData(boundary, "127.0.0.1");
  size_t at = 0;
  for (size_t sent = 0; at + 2 <= bytes.size() && sent < fuzzsupport::kMaxReads; ++sent) {
    size_t len = size_t(bytes[at]) << 8 | bytes[at + 1];
    at += 2;
    len = std::min(len, bytes.size() - at);
    loader->onUdpSocketDidReceiveData(
        std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + len), "127.0.0.1");
    at += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    // The snapshot request timer never fires: time stands still.
    foundation::Scheduler::shared().useVirtualClock();
    // Damaged streams are logged at every resync; the fuzzer needs none of it.
    foundation::addLogSink([](const foundation::LogRecord&) {});
    return true;
  }();
  (void)once;
  std::vector<uint8_t> expanded;
  if (fuzzsupport::expandRecipe(data, size, kMaxInput, expanded)) {
    data = expanded.data();
    size = expanded.size();
  }
  if (size == 0) return 0;
  std::span<const uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    reverseCastStream(rest, 1 + (data[0] >> 1) * 64);
  } else {
    snapshotDatagrams(rest);
  }
  foundation::DispatchQueue::main().drain();
  return 0;
}
