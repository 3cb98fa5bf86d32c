#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cast/remote/RemoteScreenGeometry.h"
#include "link/ReceiverConnection.h"
#include "platform/input/EventSink.h"
#include "platform/input/MacKeyCodeMap.h"

namespace cast {

// What the permission window shows when a receiver asks to control this computer and the user
// has not allowed it. The shell localizes the keys (the title is a format taking the
// receiver's name) and shows its shared permission window at the floating level; its Allow
// button gives the grant (`input::InputPermission`), Don't Allow leaves it as it is. The window
// belongs to the share that asked: it is withdrawn (`withdrawPermissionWindow`, with `ask`)
// when that share or its remote-control connection ends, unanswered and with the grant as it
// was.
struct RemoteControlPermissionPrompt {
  static constexpr const char* kRemoteControlIdentifier = "getPermission_remoteControl";
  // Nothing here can post input (no RemoteDesktop portal): the window only says why.
  static constexpr const char* kUnavailableIdentifier = "getPermission_remoteControlUnavailable";
  // The running share cannot carry the receiver's input, whatever the answer: a grant given now
  // acts from the next share.
  static constexpr const char* kNextShareTextKey = "GetPermission_Text_RemoteControlNextShare";

  std::string titleKey = "GetPermission_Title_RemoteControl";
  std::string receiverName;
  std::string textKey = "GetPermission_Text_RemoteControl";
  std::string openButtonIdentifier = kRemoteControlIdentifier;
  int windowLevel = 3;
  // This ask, unique in the process (0: none): a later ask, or another prompt, takes the shared
  // window over, and withdrawing this one then leaves it alone.
  uint64_t ask = 0;
};

// Everything outside the remote-control executor that it acts on or asks.
struct RemoteControlEnvironment {
  std::shared_ptr<input::EventSink> sink;        // null: events go nowhere
  std::shared_ptr<RemoteScreenGeometry> screen;  // null: no display is known
  std::function<bool()> isApplicationActive;     // null: never frontmost
  // The user's grant: whether receivers may drive this computer (with touch back on, see
  // `remoteControlAllowed`); records are dropped until then.
  std::function<bool()> isProcessTrusted;  // null: granted
  std::function<void(const RemoteControlPermissionPrompt&)> showPermissionWindow;
  // Closes the window `showPermissionWindow` showed for the ask, if it still shows that ask.
  std::function<void(uint64_t ask)> withdrawPermissionWindow;
  // Whether the running share carries the receiver's input once the user allows it (null: it
  // does). On Wayland the share's portal session decides that when the share starts.
  std::function<bool()> runningShareTakesInput;
  // The connection whose share the receiver controls: what is shared (display, window,
  // extended display) and whether a slide show runs. Null: the current connection.
  krlink::ReceiverConnectionPtr connection;

  // The session's input back end (XTest and X11 geometry on an X11 session, the desktop
  // portal's remote desktop and its stream on Wayland), the user's grant
  // (`input::InputPermission`) and the presenters the shell installed.
  static RemoteControlEnvironment system();

  // Installed once by the application shell.
  static void setPermissionWindowPresenter(
      std::function<void(const RemoteControlPermissionPrompt&)> presenter);
  static void setPermissionWindowWithdrawer(std::function<void(uint64_t ask)> withdrawer);
  static void setApplicationActiveProvider(std::function<bool()> provider);
};

// Whether a receiver may drive this computer: the touch-back setting is not off and the user
// gave the grant (`granted`). The one rule for both ends: the executor drops records unless it
// holds, and a Wayland share carries the receiver's input (a RemoteDesktop portal session)
// only when it holds at the share's start.
bool remoteControlAllowed(bool granted);
// The same with the user's stored grant (`input::InputPermission`), as the application has it.
bool remoteControlAllowedByUser();

// The input of a Wayland session: the desktop portal's remote desktop in the running cast's own
// session (input while no cast runs goes nowhere), and as the screen areas the cast's stream,
// whatever is shared (its top left at 0,0; nothing while no cast runs). Windows and the
// extended display are not visible to applications there. A share carries input only when its
// session was started as a remote desktop with the pointer (the grant held at the share's
// start and the desktop's dialog allowed it), so a grant given during a share without one acts
// from the next share.
void attachPortalInput(RemoteControlEnvironment& env, input::MacKeyCodeMap::CommandKey command);

}  // namespace cast
