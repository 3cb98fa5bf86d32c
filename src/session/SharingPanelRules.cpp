/*
 * Decides what the sharing panel, the floating bar and the casting panel say, offer and measure,
 * from values passed in. The functions keep no state between calls, so a caller recomputes the
 * result whenever an input changes. castActiveState ranks the share's conditions and
 * castActiveShownOnReceiver builds on its answer, while castActiveControls looks at the phase
 * alone. shareAudioShown picks the sound's state, which shareAudioTexts turns into text keys.
 */
#include "session/SharingPanelRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace session {

// Zero, negative and NaN input give "00:00"; fractions are dropped, so 3725.9 becomes 3725 and
// reads "62:05".
std::string castActiveElapsedText(double seconds) {
  long whole = seconds > 0 ? long(std::floor(seconds)) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld", whole / 60, whole % 60);
  return text;
}

std::string sourceSwitchFailureKey(SourceSwitch outcome) {
  switch (outcome) {
    case SourceSwitch::NoExtendedDisplay: return "ShareSource_SwitchNoExtendedDisplay";
    case SourceSwitch::NoDisplay: return "ShareSource_SwitchNoDisplay";
    case SourceSwitch::Declined: return "ShareSource_SwitchDeclined";
    case SourceSwitch::Failed: return "ShareSource_SwitchFailed";
    case SourceSwitch::Done:
    case SourceSwitch::Cancelled:
    case SourceSwitch::WindowGone: break;
  }
  return {};
}

// The first match wins, so the order is the priority: a silent receiver hides every other
// condition.
CastActiveState castActiveState(const CastActiveInputs& in) {
  if (!in.receiverAnswering) return CastActiveState::NotAnswering;
  // A re-cast runs because the receiver stopped answering the share; it is back with its
  // pictures.
  if (in.recasting && in.phase != SharePhase::Live) return CastActiveState::NotAnswering;
  // Tested before the pause, so a share paused while the dialog is open still says AskingDesktop.
  if (in.phase == SharePhase::AskingDesktop) return CastActiveState::AskingDesktop;
  // A share the user paused before its first picture is paused, not starting: the receiver has
  // it, and nothing will come until the user resumes.
  if (in.phase == SharePhase::Capturing && in.paused) return CastActiveState::Paused;
  // Idle and Connecting land here even when paused; only Capturing and Live report a pause.
  if (in.phase != SharePhase::Live) return CastActiveState::Starting;
  return in.paused ? CastActiveState::Paused : CastActiveState::Sharing;
}

bool castActiveShownOnReceiver(const CastActiveInputs& in) {
  const CastActiveState state = castActiveState(in);
  // Paused comes from Capturing as well as Live, so the phase must tell whether a picture ever
  // went out.
  return state == CastActiveState::Sharing ||
         (state == CastActiveState::Paused && in.phase == SharePhase::Live);
}

CastActivePreviewLayers castActivePreviewLayers(bool hasPicture, bool paused) {
  return {.picture = hasPicture, .placeholder = !hasPicture && !paused, .pausedMark = paused};
}

// Reads the phase, not castActiveState, which says NotAnswering during a re-cast and would hide
// the open dialog.
CastActiveControls castActiveControls(const CastActiveInputs& in) {
  // The dialog is open whatever else is true (a silent receiver, a re-cast that asks again).
  if (in.phase != SharePhase::AskingDesktop) return {};
  return {.shareAudio = false, .fullScreen = false, .switchSource = false, .castMore = false};
}

ShareAudioShown shareAudioShown(bool chosen, bool soundWaits, SoundUnavailable unavailable) {
  if (!chosen) return ShareAudioShown::Off;
  // A missing server or device outranks a wait, since both may be set at once.
  if (unavailable == SoundUnavailable::NoServer) return ShareAudioShown::NoSoundServer;
  if (unavailable == SoundUnavailable::NoDevice) return ShareAudioShown::NoSoundDevice;
  return soundWaits ? ShareAudioShown::WaitingForSoundServer : ShareAudioShown::On;
}

ShareAudioTexts shareAudioTexts(ShareAudioShown shown) {
  switch (shown) {
    case ShareAudioShown::On: return {"CastActive_ShareAudioOn", "flotAudioOn", nullptr};
    case ShareAudioShown::Off: return {"CastActive_ShareAudioOff", "flotAudioOff", nullptr};
    case ShareAudioShown::WaitingForSoundServer:
      return {"CastActive_ShareAudioWaiting", "flotAudioWaiting",
              "CastActive_ShareAudioWaitingHint"};
    case ShareAudioShown::NoSoundServer:
      return {"CastActive_ShareAudioNoServer", "flotAudioNoServer",
              "CastActive_ShareAudioNoServerHint"};
    case ShareAudioShown::NoSoundDevice:
      return {"CastActive_ShareAudioNoDevice", "flotAudioNoDevice",
              "CastActive_ShareAudioNoDeviceHint"};
  }
  return {"CastActive_ShareAudioOff", "flotAudioOff", nullptr};
}

// A 1920 x 1080 frame at the origin gives x = (1920 - 550) / 2 = 685 and y = 1080 - 40 - 4 = 1036.
PanelRect floatingBarInitialFrame(const PanelRect& v) {
  return {v.x + (v.width - kFloatingBarExpandedWidth) / 2, v.y + v.height - kFloatingBarHeight - 4,
          kFloatingBarExpandedWidth, kFloatingBarHeight};
}

PanelRect floatingBarToggledFrame(const PanelRect& current, bool minimized) {
  double width = minimized ? kFloatingBarCollapsedWidth : kFloatingBarExpandedWidth;
  PanelRect next = current;
  // Half the width change moves x: collapsing 550 to 133 at x 685 gives 893.5, and the centre
  // stays at 960.
  next.x = current.x - (width - current.width) / 2;
  next.width = width;
  return next;
}

CastPanelVisibility castPanelVisibility(const CastPanelInputs& in) {
  CastPanelVisibility v;
  if (in.connectedByIp && (in.deviceName.empty() || in.deviceName == " ")) {
    v.deviceName = false;
    v.addressInNamePlace = true;
  }
  if (in.multiScreenModel == 1 || !in.supportsModeration) v.fullScreen = false;
  // rxType 1 is tested first, so with serverType 2 as well the file share stays visible.
  if (in.rxType == 1) {
    v.roomCamera = false;
    v.castMore = false;
  } else if (in.serverType == 2) {
    v.fullScreen = false;
    v.fileShare = false;
    v.roomCamera = false;
  }
  return v;
}

NameRowLayout layoutNameRow(const NameRowInputs& in) {
  NameRowLayout out;
  out.name = in.name;
  out.name.width = std::max(in.fittedWidth, 1.0);
  // 26 is the 18-wide signal icon plus 8 free before the limit; a pin adds its width and a gap of
  // 10.
  double reserved = in.pinVisible ? in.pinWidth + 10 + 26 : 26;
  // Positions are not compared, so the first one set must be the leftmost. With none set the limit
  // is 0 and a name at x 0 or beyond shrinks to width 1.
  double limit = in.castMoreX     ? *in.castMoreX
                 : in.fullScreenX ? *in.fullScreenX
                                  : in.disconnectX.value_or(0);
  // With x 100, limit 400 and a pin 20 wide, the name gets at most 400 - 56 - 8 - 100 = 236, and
  // the pin ends at 392.
  double maxWidth = std::max(limit - reserved - 8 - out.name.x, 1.0);
  out.name.width = std::min(out.name.width, maxWidth);
  out.signal = {out.name.x + out.name.width + 8, out.name.y + (out.name.height - 18) / 2 + 2, 18,
                18};
  if (in.pinVisible)
    out.pin = PanelRect{out.signal.x + 18 + 10, out.name.y + (out.name.height - in.pinHeight) / 2,
                        in.pinWidth, in.pinHeight};
  return out;
}

}  // namespace session
