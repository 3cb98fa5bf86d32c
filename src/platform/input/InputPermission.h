#pragma once

namespace input {

// Whether a receiver may drive this computer: move the pointer, click and type. Nothing in the
// system asks the user for that (XTest posts for anyone), so the answer is the user's own, kept
// as a setting: given in the permission window that the first remote-control record shows, or
// with the menus' Allow Remote Control, and taken back there.
//
// Where the input back end asks the user itself (the desktop portal's remote-desktop dialog
// on Wayland), that dialog is the grant: the answer is yes until the user takes it back here.
class InputPermission {
 public:
  static constexpr const char* kAllowedKey = "KorviaRemoteControlAllowed";
  // Posted (object none) on the thread that changed the answer.
  static constexpr const char* kChangedNotification = "remoteControlAllowedChange";

  // The stored answer; without one, yes only where the back end's own dialog asked.
  static bool isProcessTrusted();
  static void setProcessTrusted(bool allowed);
};

}  // namespace input
