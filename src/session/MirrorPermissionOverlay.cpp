/*
 * Keeps the state of the permission flow and derives from it the card to show. Requests, refusals
 * and button taps change the state, rebuild the card from scratch and then fire the changed hook,
 * so a listener reads a finished card. Cancelling goes out as a notification rather than a hook.
 */
#include "session/MirrorPermissionOverlay.h"

#include "platform/foundation/NotificationCenter.h"

namespace session {

void MirrorPermissionOverlay::changed() {
  if (hooks_.changed) hooks_.changed();
}

void MirrorPermissionOverlay::begin(State waiting) {
  requestActive_ = true;
  timedOut_ = false;
  state_ = waiting;
  card_ = Card{};
  card_.overlayVisible = true;
  card_.requesting = true;
  if (waiting == CastWaiting) {
    card_.badgeKey = "Cast_RequestingBadge";
    card_.subtitleKey = "Cast_WaitingApprovalFormat";
  } else {
    card_.badgeKey = "Mirror_RequestingBadge";
    card_.subtitleKey = "Mirror_WaitingApprovalFormat";
  }
  changed();
}

void MirrorPermissionOverlay::deny(State denied, bool timedOut) {
  requestActive_ = false;
  timedOut_ = timedOut;
  state_ = denied;
  card_ = Card{};
  card_.overlayVisible = true;
  card_.requesting = false;
  bool cast = denied == CastDenied;
  // The prefix selects the text family: a timed-out cast uses "Cast_TimeoutBadge" and
  // "Cast_DeniedTimeoutSubtitle", leaves the title key empty, and ends with the toast
  // "Cast_ToastTimeout".
  std::string prefix = cast ? "Cast_" : "Mirror_";
  if (timedOut) {
    card_.badgeKey = prefix + "TimeoutBadge";
    card_.subtitleKey = prefix + "DeniedTimeoutSubtitle";
  } else {
    card_.badgeKey = prefix + "DeniedBadge";
    card_.titleFormatKey = prefix + "DeniedTitleFormat";
    card_.subtitleKey = prefix + "DeniedSubtitle";
  }
  changed();
  if (hooks_.showToast) hooks_.showToast(prefix + (timedOut ? "ToastTimeout" : "ToastDenied"));
}

void MirrorPermissionOverlay::connectSucceed_endMirrorPermissionFlow() {
  if (state_ == PreviewActive) {
    // The preview owns this state, so the flow only asks it to stop. The state stays PreviewActive
    // until setPreviewActive(false) arrives.
    if (hooks_.endMirrorActiveUI) hooks_.endMirrorActiveUI();
    return;
  }
  requestActive_ = false;
  state_ = Idle;
  card_ = Card{};
  changed();
}

void MirrorPermissionOverlay::setPreviewActive(bool active) {
  if (active) {
    requestActive_ = false;
    state_ = PreviewActive;
    card_ = Card{};
    card_.overlayVisible = true;
  } else if (state_ == PreviewActive) {
    state_ = Idle;
    card_ = Card{};
  }
  changed();
}

void MirrorPermissionOverlay::postCancel() {
  // The choice depends on the current state, so this has to run before the flow is ended: once the
  // state is Idle, a cast request would be cancelled under the mirror's name.
  foundation::NotificationCenter::defaultCenter().post(
      state_ == CastWaiting ? "iniativeCancelRequestCast" : "iniativeCancelRequestIfp");
}

void MirrorPermissionOverlay::connectSucceed_mirrorCancelTapped() {
  postCancel();
  connectSucceed_endMirrorPermissionFlow();
}

void MirrorPermissionOverlay::connectSucceed_mirrorPermissionBackTapped() {
  if (state_ == PreviewActive) {
    if (hooks_.endMirrorActiveUI) hooks_.endMirrorActiveUI();
    return;
  }
  // Only a waiting card has a request to withdraw; on a denied card the flag is already false and
  // Back just clears the card.
  if (requestActive_) postCancel();
  connectSucceed_endMirrorPermissionFlow();
}

void MirrorPermissionOverlay::connectSucceed_mirrorTryAgainTapped() {
  if (state_ == CastDenied) {
    if (hooks_.shareScreenTapped) hooks_.shareScreenTapped();
  } else if (hooks_.ifpButtonClick) {
    hooks_.ifpButtonClick();
  }
}

}  // namespace session
