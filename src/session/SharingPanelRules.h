#pragma once

#include <optional>
#include <string>

// Rules of the sharing panel, the floating control bar and the casting panel, as plain
// functions of numbers so that they can be checked without windows.
namespace session {

struct PanelRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PanelRect&) const = default;
};

// "MM:SS" of whole seconds elapsed; minutes run past 59 and there is no hour field.
std::string castActiveElapsedText(double seconds);

// How far a share has got: none; under way (its connection, the capture not running yet);
// waiting for the desktop to let the screen be captured (the desktop's own dialog is open); the
// capture running for a receiver that took the share, no picture out yet (the first is on its
// way, or the user's pause holds it back); pictures going out.
enum class SharePhase { Idle, Connecting, AskingDesktop, Capturing, Live };

// How a switch of the running share's source ended: the new source is shared (Done), or why
// it is not, the share going on with the source it had; Cancelled when the share itself ended
// or started again first.
enum class SourceSwitch {
  Done,
  Cancelled,
  WindowGone,
  NoExtendedDisplay,
  NoDisplay,
  Declined,
  Failed
};
// The source picker's word for a switch that did not happen, a text key (empty for Done and
// Cancelled, and for WindowGone, which the picker says naming the window).
std::string sourceSwitchFailureKey(SourceSwitch outcome);

// What the sharing panel says, from what is true now. Only Sharing runs the clock: a share
// whose pictures have not come yet, that is paused or whose receiver stopped answering does not
// count as shared time.
enum class CastActiveState {
  Starting,       // the share is under way, no picture out yet
  AskingDesktop,  // the desktop's own dialog asks the user what may be shared
  Sharing,        // pictures go out
  Paused,
  NotAnswering,  // the receiver stopped answering (or the share is being started again for it)
};
// Why none of this computer's own sound can go out while the share asks for it, beyond a wait:
// no sound server runs, or the one that runs gave no virtual device to record.
enum class SoundUnavailable { No, NoServer, NoDevice };

struct CastActiveInputs {
  SharePhase phase = SharePhase::Idle;
  bool paused = false;
  bool receiverAnswering = true;
  bool recasting = false;
  // The share's sound waits for the sound server: none of it goes out.
  bool soundWaits = false;
  // Why none of this computer's sound can go out, beyond a wait (no server, no device).
  SoundUnavailable soundUnavailable = SoundUnavailable::No;
};
CastActiveState castActiveState(const CastActiveInputs& in);
inline bool castActiveClockRuns(CastActiveState state) { return state == CastActiveState::Sharing; }
// Whether the receiver shows the share now ("Shown on" it): while pictures go out, and while
// paused after they did (it keeps the last one); not while paused before the first.
bool castActiveShownOnReceiver(const CastActiveInputs& in);

// What the live thumbnail's area shows: the picture once one has come, else the placeholder
// that names the source; over either the user's pause lays its dimmed mark. Paused before the
// first picture the mark stands alone: the veil lets what lies under it through, and the
// placeholder's name and icon would be read through "Screen sharing paused".
struct CastActivePreviewLayers {
  bool picture = false;
  bool placeholder = false;
  bool pausedMark = false;
  bool operator==(const CastActivePreviewLayers&) const = default;
};
CastActivePreviewLayers castActivePreviewLayers(bool hasPicture, bool paused);

// What the sharing panel (and the floating bar) offers beside Pause and Stop. While the
// desktop's own dialog is open the desktop has not let anything be captured and decides what
// will be: there is no sound to share, nothing for the receiver to show full screen, no source
// to switch from and no capture for more receivers to join, so only Pause (which holds once the
// share starts) and Stop (which cancels it) are offered.
struct CastActiveControls {
  bool shareAudio = true;
  bool fullScreen = true;
  bool switchSource = true;
  bool castMore = true;
  bool operator==(const CastActiveControls&) const = default;
};
CastActiveControls castActiveControls(const CastActiveInputs& in);

// What the Share Audio controls (the panel's and the floating bar's) say: the user's choice,
// except that while the share's sound waits for the sound server, or no sound server runs at
// all, or the one that runs gives no device to record, they never say it is on, for no sound
// goes. The choice itself stays as the user set it, and shows again once the sound is set up.
enum class ShareAudioShown { On, Off, WaitingForSoundServer, NoSoundServer, NoSoundDevice };
ShareAudioShown shareAudioShown(bool chosen, bool soundWaits,
                                SoundUnavailable unavailable = SoundUnavailable::No);
// Their text keys: the panel's, the floating bar's, and the tip that says why no sound goes
// (none when it is the user's choice).
struct ShareAudioTexts {
  const char* panel;
  const char* bar;
  const char* hint;  // nullptr: no tip
};
ShareAudioTexts shareAudioTexts(ShareAudioShown shown);

// The floating bar: 550 x 40 centred at the top of the visible frame, 4 points below its top
// edge (y grows upwards). The visible frame's own origin counts, so a main screen that does not
// start at x = 0 still gets the bar on it.
inline constexpr double kFloatingBarExpandedWidth = 550;
inline constexpr double kFloatingBarCollapsedWidth = 133;
inline constexpr double kFloatingBarHeight = 40;
PanelRect floatingBarInitialFrame(const PanelRect& visibleFrame);
// The frame after collapsing (minimized) or expanding, keeping the bar's centre.
PanelRect floatingBarToggledFrame(const PanelRect& current, bool minimized);

// What the casting panel shows of its controls for the connected receiver.
struct CastPanelInputs {
  int rxType = 0;
  int serverType = 0;
  int multiScreenModel = 0;
  bool supportsModeration = true;
  bool connectedByIp = false;
  std::string deviceName;
};
struct CastPanelVisibility {
  bool fullScreen = true;  // button and label
  bool fileShare = true;
  bool roomCamera = true;
  bool castMore = true;  // button and label
  bool deviceName = true;
  // A nameless receiver reached by address: the address moves into the name's place.
  bool addressInNamePlace = false;
  bool operator==(const CastPanelVisibility&) const = default;
};
CastPanelVisibility castPanelVisibility(const CastPanelInputs& in);

// The name row: receiver name, signal icon and pin button, kept left of the first visible
// control on the right.
struct NameRowInputs {
  PanelRect name;          // current frame of the name label
  double fittedWidth = 0;  // width the name's text needs
  bool pinVisible = false;
  double pinWidth = 0, pinHeight = 0;
  std::optional<double> castMoreX;    // x of the cast-more button when visible
  std::optional<double> fullScreenX;  // x of the full-screen button when visible
  std::optional<double> disconnectX;  // x of the disconnect button when present
};
struct NameRowLayout {
  PanelRect name;
  PanelRect signal;
  std::optional<PanelRect> pin;
  bool operator==(const NameRowLayout&) const = default;
};
NameRowLayout layoutNameRow(const NameRowInputs& in);

}  // namespace session
