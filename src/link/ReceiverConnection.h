#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "link/Device.h"

namespace krlink {

// Where a connection to a receiver stands. Connected until the link finds the receiver not
// answering (Reconnecting); back to Connected when it answers again; Lost when the link gives
// up on it; Ended when either side ends it. Lost and Ended are final.
enum class SessionState { Connected, Reconnecting, Lost, Ended };
enum class SessionEvent {
  LinkDown,         // a channel to the receiver closed or was refused
  LinkSilent,       // the receiver's heartbeat fell silent
  LinkRestored,     // the receiver answers again
  GivenUp,          // the link stopped trying
  EndedHere,        // this computer ended the connection
  EndedByReceiver,  // the receiver ended it
};

// What this computer shares with the receiver.
enum class SharingState { Idle, Starting, Sharing, Paused, Stopping };
enum class SharingEvent { Start, Started, Pause, Resume, Stop, Stopped, Failed };

// The values that say what is shared and how, beside the sharing state. Each has one writer:
//   SourceType, WindowId  the source picker (0 main display, 1 extended display, 2 one window)
//   VirtualDisplayId      the capture that makes the extended display
//   SlideShow             the slide-show watch (a slide show runs on this computer)
//   Recasting             the sharing controller while a re-cast runs
//   DefaultAudioId        the sharing controller, before it switches the sound output (the
//                         output to go back to)
enum class SharingDetail {
  SourceType,
  WindowId,
  VirtualDisplayId,
  SlideShow,
  Recasting,
  DefaultAudioId
};

std::string_view toString(SessionState state);
std::string_view toString(SharingState state);

// The transition tables as plain functions: the next state, or nothing when the event does not
// apply in that state (a final session state takes no event).
std::optional<SessionState> nextSessionState(SessionState state, SessionEvent event);
std::optional<SharingState> nextSharingState(SharingState state, SharingEvent event);

// One connection to one receiver: the receiver record, the channels it uses, where the session
// stands and what is shared. Made by the connect flow when an attempt succeeds and handed to the
// connected screen; the session services and the cast pipeline take it from there.
//
// Each state has one writer, on the main thread: the connected session applies link events, the
// sharing controller applies sharing events to the connection it was handed, and each value of
// what is shared has the writer named at SharingDetail. Readers on other threads (capture,
// encoder, audio, remote control) read the atomics. Observers are told on the writer's thread,
// after the state changed, and only when it changed.
class ReceiverConnection : public std::enable_shared_from_this<ReceiverConnection> {
 public:
  using SessionObserver = std::function<void(SessionState state, SessionEvent cause)>;
  using SharingObserver = std::function<void(SharingState state)>;
  using DetailObserver = std::function<void(SharingDetail changed)>;

  // Keeps an observer registered while it lives.
  class Observation {
   public:
    Observation() = default;
    Observation(std::weak_ptr<ReceiverConnection> owner, uint64_t id)
        : owner_(std::move(owner)), id_(id) {}
    Observation(Observation&& other) noexcept { *this = std::move(other); }
    Observation& operator=(Observation&& other) noexcept;
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    ~Observation() { reset(); }
    void reset();

   private:
    std::weak_ptr<ReceiverConnection> owner_;
    uint64_t id_ = 0;
  };

  // A null receiver makes the connection that stands for "no receiver": its sharing state still
  // works, so the pipeline's flags have one home whether connected or not.
  static std::shared_ptr<ReceiverConnection> make(DevicePtr receiver);

  // The same record the connect flow accepted, not a copy.
  const DevicePtr& receiver() const { return receiver_; }
  // The receiver runs the JSON control channel (moderator mode); without it only the text
  // command channel and the direct-cast heartbeat tell whether it is there.
  bool moderated() const;

  SessionState sessionState() const { return session_.load(); }
  // The event that led to the current session state (LinkRestored for a fresh connection).
  SessionEvent lastSessionEvent() const { return lastSessionEvent_.load(); }
  SharingState sharingState() const { return sharing_.load(); }
  // Sharing in any form, paused or on its way out included.
  bool isCasting() const;
  bool isPaused() const { return sharingState() == SharingState::Paused; }

  // Apply an event; true when the state changed (observers have then been told).
  bool apply(SessionEvent event);
  bool apply(SharingEvent event);

  Observation observeSession(SessionObserver observer);
  Observation observeSharing(SharingObserver observer);

  // ---- What is shared ----
  // Written on the main thread by the one writer named at SharingDetail, read from any thread.
  // A setter returns true when the value changed; detail observers are then told, on the
  // writer's thread.
  int64_t castSourceType() const { return castSourceType_.load(); }
  bool setCastSourceType(int64_t type);
  uint32_t castWindowID() const { return castWindowID_.load(); }
  bool setCastWindowID(uint32_t id);
  uint32_t virtualDisplayID() const { return virtualDisplayID_.load(); }
  bool setVirtualDisplayID(uint32_t id);
  bool isPPTSlideShow() const { return slideShow_.load(); }
  bool setIsPPTSlideShow(bool on);
  bool isRecasting() const { return recasting_.load(); }
  bool setIsRecasting(bool on);
  uint32_t defaultAudioId() const { return defaultAudioId_.load(); }
  bool setDefaultAudioId(uint32_t id);
  Observation observeDetails(DetailObserver observer);
  // A connection that follows another starts from the values that describe this computer
  // (source, window, extended display, slide show, the output to go back to); a re-cast belongs
  // to the connection it ran on. Nobody is told: the new connection has no observers yet.
  void carryOverFrom(const ReceiverConnection& previous);

  ReceiverConnection(const ReceiverConnection&) = delete;
  ReceiverConnection& operator=(const ReceiverConnection&) = delete;

 private:
  explicit ReceiverConnection(DevicePtr receiver);
  void forget(uint64_t id);
  template <typename T, typename V>
  bool store(std::atomic<T>& slot, V value, SharingDetail detail);

  DevicePtr receiver_;
  std::atomic<SessionState> session_{SessionState::Connected};
  std::atomic<SessionEvent> lastSessionEvent_{SessionEvent::LinkRestored};
  std::atomic<SharingState> sharing_{SharingState::Idle};
  std::atomic<int64_t> castSourceType_{0};
  std::atomic<uint32_t> castWindowID_{0};
  std::atomic<uint32_t> virtualDisplayID_{0};
  std::atomic<bool> slideShow_{false};
  std::atomic<bool> recasting_{false};
  std::atomic<uint32_t> defaultAudioId_{0};
  uint64_t nextId_ = 1;
  std::map<uint64_t, SessionObserver> sessionObservers_;
  std::map<uint64_t, SharingObserver> sharingObservers_;
  std::map<uint64_t, DetailObserver> detailObservers_;
};

using ReceiverConnectionPtr = std::shared_ptr<ReceiverConnection>;

}  // namespace krlink
