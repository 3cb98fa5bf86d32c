#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace session {

// The connected screen's permission overlay while a moderator decides: a waiting card for a
// share (cast) or a receiver-screen (mirror) request, a denied card when it was refused or timed
// out, and the preview's active panel (state 3, owned by the preview). The model only: which
// card, which texts, which buttons do what; the screen draws it (MirrorPermissionCardView).
// Main thread only; no Qt.
class MirrorPermissionOverlay {
 public:
  enum State : int64_t {
    Idle = 0,
    MirrorWaiting = 1,
    MirrorDenied = 2,
    PreviewActive = 3,
    CastWaiting = 4,
    CastDenied = 5,
  };

  // What the card shows. Keys are localisation keys; format keys take the receiver's name.
  struct Card {
    bool overlayVisible = false;
    bool requesting = false;  // the waiting card, else the denied card
    std::string badgeKey;
    std::string titleFormatKey;  // empty: the title is hidden
    std::string subtitleKey;     // a format key on the waiting card
  };

  struct Hooks {
    std::function<void()> endMirrorActiveUI;  // the preview's panel ends (state 3)
    std::function<void()> shareScreenTapped;  // a new share attempt
    std::function<void()> ifpButtonClick;     // a new mirror attempt
    std::function<void(const std::string& toastKey)> showToast;
    std::function<void()> changed;  // redraw
  };

  MirrorPermissionOverlay() = default;
  explicit MirrorPermissionOverlay(Hooks hooks) : hooks_(std::move(hooks)) {}
  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  void connectSucceed_beginMirrorPermissionRequest() { begin(MirrorWaiting); }
  void connectSucceed_beginCastPermissionRequest() { begin(CastWaiting); }
  void connectSucceed_showMirrorPermissionDeniedTimedOut(bool timedOut) {
    deny(MirrorDenied, timedOut);
  }
  void connectSucceed_showCastPermissionDeniedTimedOut(bool timedOut) {
    deny(CastDenied, timedOut);
  }
  void connectSucceed_endMirrorPermissionFlow();
  void connectSucceed_mirrorPermissionBackTapped();
  void connectSucceed_mirrorCancelTapped();
  void connectSucceed_mirrorTryAgainTapped();
  void connectSucceed_mirrorGoBackTapped() { connectSucceed_endMirrorPermissionFlow(); }
  // The preview's active panel took the overlay (and left it again through its own stop).
  void setPreviewActive(bool active);

  bool connectSucceed_isMirrorPermissionRequestActive() const { return requestActive_; }
  bool connectSucceed_isMirrorPermissionUIVisible() const { return state_ != Idle; }
  bool connectSucceed_isMirrorActiveUIVisible() const { return state_ == PreviewActive; }
  State state() const { return state_; }
  const Card& card() const { return card_; }
  bool timedOut() const { return timedOut_; }

 private:
  void begin(State waiting);
  void deny(State denied, bool timedOut);
  void postCancel();
  void changed();

  Hooks hooks_;
  State state_ = Idle;
  bool requestActive_ = false;
  bool timedOut_ = false;
  Card card_;
};

}  // namespace session
