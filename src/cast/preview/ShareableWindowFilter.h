#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture/CaptureTypes.h"

namespace cast {

// One window the user may pick for sharing.
struct WindowDescription {
  uint32_t windowID = 0;
  std::string title;      // empty when the window has none
  std::string ownerName;  // the application's name, else the title, else empty
  std::string bundleID;   // the application's identifier (WM_CLASS class), else empty
  double area = 0;        // width x height of the frame
  bool operator==(const WindowDescription&) const = default;
};

// Which windows the source picker offers, as data.
//
// The desktop this program was first written for named applications by bundle identifier and
// stacked windows in numbered layers; on X11 the window manager's EWMH properties say the same
// things. The layer a window gets from its _NET_WM_WINDOW_TYPE is windowLayer(); offered are
// layers lowestLayer..highestLayer (0..10).
//
// clang-format off
//
//   original                           | here
//   -----------------------------------+-------------------------------------------------------
//   owning application's bundle id     | WM_CLASS class part (WindowInfo::appId)
//   owning application's name          | WM_CLASS instance part (WindowInfo::appName)
//   owning process id                  | _NET_WM_PID
//   window title                       | _NET_WM_NAME, else WM_NAME
//   on screen                          | mapped, neither iconic nor _NET_WM_STATE_HIDDEN
//   -----------------------------------+-------------------------------------------------------
//   layer < 0    desktop               | type desktop                                 not offered
//   layer 0      ordinary windows      | type normal, dialog, none or unknown             offered
//   layer 3      floating panels       | type utility, toolbar                            offered
//   layer 20     Dock                  | type dock                                    not offered
//   layer 101    menus                 | type menu, dropdown_menu, popup_menu, combo  not offered
//   layer 500    tips, notices, drags  | type tooltip, notification, dnd              not offered
//   layer 1000   splash screens        | type splash                                  not offered
//   -----------------------------------+-------------------------------------------------------
//   Dock, menu bar, Control Center     | the dock and panel classes in excludedClasses
//   the dictionary application that    | GoldenDict, whose look-up pop-up is untitled and
//     is offered even untitled and     |   often unmapped while it is being used
//     off screen                       |
//
// clang-format on
struct WindowFilterTable {
  std::vector<std::string> excludedClasses;
  std::string alwaysOfferedClass;  // offered even untitled or off screen
  int minimumSide = 100;           // points, both sides
  int lowestLayer = 0;
  int highestLayer = 10;

  static const WindowFilterTable& standard();
};

// The stacking layer a window of this EWMH type would have had.
int windowLayer(std::string_view windowType);

// True when the window may be offered (before de-duplication).
bool isShareableCandidate(const capture::WindowInfo& w, int ownPid,
                          const WindowFilterTable& table = WindowFilterTable::standard());

// The offered windows: the candidates, one per application and title (the largest; of equal
// ones the first listed), in the order each key was first seen.
std::vector<WindowDescription> shareableWindows(
    const std::vector<capture::WindowInfo>& windows, int ownPid,
    const WindowFilterTable& table = WindowFilterTable::standard());

}  // namespace cast
