/*
 * Feeds PCM chunks to an output queue that works with three numbered buffers. play() adds a chunk
 * to a waiting list and, while fewer than three buffers are in use, passes one on; after that, the
 * buffers the output returns drive the flow through playerCallback(). Both paths meet in
 * enqueueBuffers(). Once the constructor is done, the shared State is touched on playQueue_ alone,
 * which is why it has no lock.
 */
#include "preview/KRCAudioStreamPlayer.h"

#include <algorithm>

#include "platform/foundation/Log.h"

namespace preview {

struct KRCAudioStreamPlayer::State {
  std::unique_ptr<PcmOutputQueue> audioQueue;
  std::array<bool, kBufferCount> audioQueueUsed{};
  std::deque<std::vector<uint8_t>> cachDataArray;
  int64_t enqueueDataCount = 0;
  bool isFirstPlay = true;
  bool callBackHaveNoDo = false;
};

KRCAudioStreamPlayer::KRCAudioStreamPlayer(const PcmFormat& format, const PcmOutputFactory& outputs)
    : playQueue_(foundation::DispatchQueue::serial("audio queue play queue")),
      state_(std::make_shared<State>()) {
  // setupAudioQueue: buffers come back on the output's thread and are handled on playQueue.
  std::weak_ptr<State> weak = state_;
  // Weak pointers let a buffer come back after the player is gone, and keep the output, which
  // State owns, from holding State alive through its own callback.
  std::weak_ptr<foundation::DispatchQueue> queue = playQueue_;
  auto returned = [weak, queue](int buffer) {
    auto q = queue.lock();
    if (!q) return;
    q->async([weak, buffer] {
      if (auto state = weak.lock()) playerCallback(*state, buffer);
    });
  };
  if (outputs) state_->audioQueue = outputs(format, returned);
  if (!state_->audioQueue) KLOG_WARN("start failed!==%d", -1);
}

KRCAudioStreamPlayer::~KRCAudioStreamPlayer() {
  stop();
  KLOG_DEBUG("dataPlayer dealloc...");
}

void KRCAudioStreamPlayer::play(std::vector<uint8_t> data) {
  // Of 25000 bytes, for example, the first 20480 are kept and the rest is lost.
  if (data.size() > kBufferSize) data.resize(kBufferSize);
  std::weak_ptr<State> weak = state_;
  playQueue_->async([weak, data = std::move(data)]() mutable {
    auto state = weak.lock();
    if (!state || !state->audioQueue) return;
    state->cachDataArray.push_back(std::move(data));
    if (state->isFirstPlay) {
      state->audioQueue->start();
      state->isFirstPlay = false;
    }
    // enqueueDataCount follows the buffers in use: chunks one to three raise it from 0 to 3, and a
    // fourth only waits for a returned buffer.
    if (state->enqueueDataCount <= 2) {
      enqueueBuffers(*state);
      state->enqueueDataCount++;
    }
  });
}

void KRCAudioStreamPlayer::enqueueBuffers(State& state) {
  if (!state.cachDataArray.empty()) {
    auto free = std::find(state.audioQueueUsed.begin(), state.audioQueueUsed.end(), false);
    if (free == state.audioQueueUsed.end()) {
      KLOG_DEBUG("find't no used buffer");
      return;
    }
    *free = true;
    const int index = static_cast<int>(free - state.audioQueueUsed.begin());
    std::vector<uint8_t> chunk = std::move(state.cachDataArray.front());
    state.cachDataArray.pop_front();
    if (!state.audioQueue->enqueue(index, std::move(chunk))) {
      KLOG_WARN("en queue buffer failed! == %d", -1);
    }
  } else if (state.callBackHaveNoDo) {
    // A returned buffer found nothing waiting, so the count falls, say from 3 to 2, and the next
    // play() may fill a buffer itself again. Without this, sound would not resume after a gap.
    state.enqueueDataCount--;
    state.callBackHaveNoDo = false;
  }
}

void KRCAudioStreamPlayer::playerCallback(State& state, int buffer) {
  if (!state.audioQueue || buffer < 0 || buffer >= kBufferCount) return;
  state.audioQueueUsed[static_cast<size_t>(buffer)] = false;
  state.callBackHaveNoDo = true;
  enqueueBuffers(state);
}

void KRCAudioStreamPlayer::stop() {
  std::unique_ptr<PcmOutputQueue> output;
  // Taking the output out on the queue makes chunks and returned buffers handled later find none
  // and leave; a second stop() then has nothing to stop.
  playQueue_->sync([&] { output = std::move(state_->audioQueue); });
  // Stopped outside the queue: the output's thread may be handing a buffer back to it.
  if (output) output->stop();
}

void KRCAudioStreamPlayer::waitForQueue() {
  playQueue_->sync([] {});
}

bool KRCAudioStreamPlayer::hasOutput() const {
  bool has = false;
  playQueue_->sync([&] { has = state_->audioQueue != nullptr; });
  return has;
}

int64_t KRCAudioStreamPlayer::enqueueDataCount() const {
  int64_t count = 0;
  playQueue_->sync([&] { count = state_->enqueueDataCount; });
  return count;
}

size_t KRCAudioStreamPlayer::waitingChunks() const {
  size_t count = 0;
  playQueue_->sync([&] { count = state_->cachDataArray.size(); });
  return count;
}

std::shared_ptr<shell::KRPreviewAudioPlayer> KRPreviewAudioPlayers::makePlayer(int sampleRate,
                                                                               int channels,
                                                                               int bitsPerChannel) {
  return std::make_shared<KRCAudioStreamPlayer>(PcmFormat{sampleRate, channels, bitsPerChannel},
                                                outputs_);
}

}  // namespace preview
