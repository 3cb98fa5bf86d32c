/*
 * Keeps the session state, sharing state and sharing details of one receiver connection and tells
 * observers when they change. An event first passes a transition table: a refused one changes
 * nothing, an accepted one is stored and then reported. Detail setters have no table and go
 * through store(), which reports only a changed value. The atomics can be read from other threads,
 * but the observer maps and the id counter have no lock, so registering, dropping and applying
 * belong on one thread.
 */
#include "link/ReceiverConnection.h"

#include <vector>

#include "link/KorviaGlobal.h"

namespace krlink {

std::string_view toString(SessionState state) {
  switch (state) {
    case SessionState::Connected: return "connected";
    case SessionState::Reconnecting: return "reconnecting";
    case SessionState::Lost: return "lost";
    case SessionState::Ended: return "ended";
  }
  return "?";
}

std::string_view toString(SharingState state) {
  switch (state) {
    case SharingState::Idle: return "idle";
    case SharingState::Starting: return "starting";
    case SharingState::Sharing: return "sharing";
    case SharingState::Paused: return "paused";
    case SharingState::Stopping: return "stopping";
  }
  return "?";
}

std::optional<SessionState> nextSessionState(SessionState state, SessionEvent event) {
  using S = SessionState;
  using E = SessionEvent;
  if (state == S::Lost || state == S::Ended) return std::nullopt;
  switch (event) {
    case E::LinkDown:
    case E::LinkSilent:
      // A second LinkDown or LinkSilent while already Reconnecting gives nothing, so observers
      // hear of one outage once.
      return state == S::Connected ? std::optional(S::Reconnecting) : std::nullopt;
    case E::LinkRestored:
      return state == S::Reconnecting ? std::optional(S::Connected) : std::nullopt;
    case E::GivenUp: return S::Lost;
    case E::EndedHere:
    case E::EndedByReceiver: return S::Ended;
  }
  return std::nullopt;
}

std::optional<SharingState> nextSharingState(SharingState state, SharingEvent event) {
  using S = SharingState;
  using E = SharingEvent;
  switch (event) {
    case E::Start: return state == S::Idle ? std::optional(S::Starting) : std::nullopt;
    // The pipeline may report a running share without a start before it (a share the
    // receiver asked for).
    case E::Started:
      return state == S::Idle || state == S::Starting ? std::optional(S::Sharing) : std::nullopt;
    case E::Pause: return state == S::Sharing ? std::optional(S::Paused) : std::nullopt;
    case E::Resume: return state == S::Paused ? std::optional(S::Sharing) : std::nullopt;
    case E::Stop:
      return state == S::Starting || state == S::Sharing || state == S::Paused
                 ? std::optional(S::Stopping)
                 : std::nullopt;
    case E::Stopped:
    // Accepted from every state but Idle, so a failed start or a share that ends without a Stop
    // also returns to Idle.
    case E::Failed: return state == S::Idle ? std::nullopt : std::optional(S::Idle);
  }
  return std::nullopt;
}

ReceiverConnection::Observation& ReceiverConnection::Observation::operator=(
    Observation&& other) noexcept {
  if (this != &other) {
    // Drops the registration held so far before taking over the other one; without this the old
    // observer would stay registered with no handle to remove it.
    reset();
    owner_ = std::move(other.owner_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void ReceiverConnection::Observation::reset() {
  // A connection that is already gone took its observers with it, so there is nothing to forget.
  // Id 0 marks an empty handle, as nextId_ starts at 1.
  if (auto owner = owner_.lock(); owner && id_) owner->forget(id_);
  owner_.reset();
  id_ = 0;
}

std::shared_ptr<ReceiverConnection> ReceiverConnection::make(DevicePtr receiver) {
  return std::shared_ptr<ReceiverConnection>(new ReceiverConnection(std::move(receiver)));
}

ReceiverConnection::ReceiverConnection(DevicePtr receiver) : receiver_(std::move(receiver)) {
  // With no receiver the session starts in a final state, so apply() refuses every session event.
  if (!receiver_) session_ = SessionState::Ended;
}

bool ReceiverConnection::moderated() const {
  return receiver_ && KorviaGlobal::isSupportMasterCon(receiver_->mServer_features);
}

bool ReceiverConnection::isCasting() const {
  // Read once, so the three comparisons judge the same value even if the writer changes it
  // meanwhile.
  auto state = sharingState();
  return state == SharingState::Sharing || state == SharingState::Paused ||
         state == SharingState::Stopping;
}

bool ReceiverConnection::apply(SessionEvent event) {
  auto next = nextSessionState(sessionState(), event);
  if (!next) return false;
  session_ = *next;
  lastSessionEvent_ = event;
  // An observer may add or drop observers while being told.
  std::vector<uint64_t> ids;
  // The ids are copied first because changing the map would upset a running iteration. An observer
  // added during the round is not in the copy and hears only later changes.
  for (auto& entry : sessionObservers_) ids.push_back(entry.first);
  // An observer may release the last outside reference to this connection; keep holds it until the
  // round ends.
  auto keep = shared_from_this();
  for (uint64_t id : ids) {
    // One that went away while an earlier one was told is not told.
    auto it = sessionObservers_.find(id);
    if (it == sessionObservers_.end()) continue;
    // Calls a copy, since an observer that resets its own Observation erases the map entry while
    // it is still running.
    auto fn = it->second;
    fn(*next, event);
  }
  return true;
}

bool ReceiverConnection::apply(SharingEvent event) {
  auto next = nextSharingState(sharingState(), event);
  if (!next) return false;
  sharing_ = *next;
  std::vector<uint64_t> ids;
  for (auto& entry : sharingObservers_) ids.push_back(entry.first);
  auto keep = shared_from_this();
  for (uint64_t id : ids) {
    auto it = sharingObservers_.find(id);
    if (it == sharingObservers_.end()) continue;
    auto fn = it->second;
    fn(*next);
  }
  return true;
}

ReceiverConnection::Observation ReceiverConnection::observeSession(SessionObserver observer) {
  uint64_t id = nextId_++;
  sessionObservers_.emplace(id, std::move(observer));
  // The handle holds only a weak reference, so it does not keep the connection alive. A caller
  // that discards it unregisters the observer at once.
  return Observation(weak_from_this(), id);
}

ReceiverConnection::Observation ReceiverConnection::observeSharing(SharingObserver observer) {
  uint64_t id = nextId_++;
  sharingObservers_.emplace(id, std::move(observer));
  return Observation(weak_from_this(), id);
}

ReceiverConnection::Observation ReceiverConnection::observeDetails(DetailObserver observer) {
  uint64_t id = nextId_++;
  detailObservers_.emplace(id, std::move(observer));
  return Observation(weak_from_this(), id);
}

void ReceiverConnection::forget(uint64_t id) {
  // The three maps draw ids from one counter, so an id is in at most one of them and the other
  // erasures do nothing.
  sessionObservers_.erase(id);
  sharingObservers_.erase(id);
  detailObservers_.erase(id);
}

template <typename T, typename V>
bool ReceiverConnection::store(std::atomic<T>& slot, V value, SharingDetail detail) {
  // The exchange stores the value and yields the old one in one step; writing 2 over 2 returns
  // false and tells nobody. Observers get only the kind of detail and read the new value through
  // its getter.
  if (slot.exchange(static_cast<T>(value)) == static_cast<T>(value)) return false;
  std::vector<uint64_t> ids;
  for (auto& entry : detailObservers_) ids.push_back(entry.first);
  auto keep = shared_from_this();
  for (uint64_t id : ids) {
    auto it = detailObservers_.find(id);
    if (it == detailObservers_.end()) continue;
    auto fn = it->second;
    fn(detail);
  }
  return true;
}

bool ReceiverConnection::setCastSourceType(int64_t type) {
  return store(castSourceType_, type, SharingDetail::SourceType);
}
bool ReceiverConnection::setCastWindowID(uint32_t id) {
  return store(castWindowID_, id, SharingDetail::WindowId);
}
bool ReceiverConnection::setVirtualDisplayID(uint32_t id) {
  return store(virtualDisplayID_, id, SharingDetail::VirtualDisplayId);
}
bool ReceiverConnection::setIsPPTSlideShow(bool on) {
  return store(slideShow_, on, SharingDetail::SlideShow);
}
bool ReceiverConnection::setIsRecasting(bool on) {
  return store(recasting_, on, SharingDetail::Recasting);
}
bool ReceiverConnection::setDefaultAudioId(uint32_t id) {
  return store(defaultAudioId_, id, SharingDetail::DefaultAudioId);
}

// Plain assignment bypasses store(), so this belongs before the first observeDetails(). The
// session and sharing states are not carried over.
void ReceiverConnection::carryOverFrom(const ReceiverConnection& previous) {
  castSourceType_ = previous.castSourceType();
  castWindowID_ = previous.castWindowID();
  virtualDisplayID_ = previous.virtualDisplayID();
  slideShow_ = previous.isPPTSlideShow();
  defaultAudioId_ = previous.defaultAudioId();
}

}  // namespace krlink
