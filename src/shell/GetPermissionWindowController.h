#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;

namespace korvia {

// The permission prompt for screen recording ("getPermission_captureScreen") and for a receiver
// that asks to control this computer ("getPermission_remoteControl"); the open button's
// identifier says what it does. For screen recording it opens the settings page (Open Settings,
// Not Now); for remote control it is the user's own answer (Allow, Don't Allow), kept as the
// setting of `input::InputPermission`. One per process; each showing overwrites the texts, the
// buttons and the identifier. A remote-control question belongs to the share that asked it
// (its ask): when that share ends it is withdrawn unanswered, unless the window shows something
// else by then.
class GetPermissionWindowController : public ui::WindowController {
 public:
  static constexpr const char* kRemoteControlIdentifier = "getPermission_remoteControl";
  static constexpr const char* kRemoteControlUnavailableIdentifier =
      "getPermission_remoteControlUnavailable";

  static GetPermissionWindowController& sharedGetPermissionWindow();
  static void resetShared();
  // Withdraws the ask from the shared window if there is one (nothing is made for it).
  static void withdrawShared(uint64_t ask);
  GetPermissionWindowController();

  QLabel* getPermission_imageView() const { return image_; }
  QLabel* getPermission_title() const { return title_; }
  QLabel* getPermission_text() const { return text_; }
  QPushButton* getPermission_openButton() const { return open_; }
  QPushButton* getPermission_closeButton() const { return close_; }

  // Fills the prompt for one purpose (the identifier) with its title key.
  void fill(const std::string& titleKey, const std::string& openIdentifier);
  // Fills it with texts made by the caller; they are shown as plain text (a receiver's name
  // comes from the network).
  void fill(const QString& title, const QString& text, const std::string& openIdentifier);
  // Asks whether the receiver may control this computer: the title key is a format taking the
  // receiver's name, which comes from the network: it is shown as plain text on one line of the
  // title at most, cut with an ellipsis.
  void askRemoteControl(const std::string& receiverName, const std::string& titleKey,
                        const std::string& textKey, const std::string& openIdentifier,
                        uint64_t ask = 0);
  // Closes the window, unanswered, if it still asks `ask` (not 0).
  void withdraw(uint64_t ask);
  // The remote-control question the window asks now; 0 when it asks none.
  uint64_t ask() const { return ask_; }
  void getPermission_openButtonClickAction();
  void getPermission_denyButtonClickAction();

 private:
  QLabel* image_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* close_ = nullptr;
  uint64_t ask_ = 0;
};

}  // namespace korvia
