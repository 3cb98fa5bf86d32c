#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;

namespace session {

// The one shared two-button dialog. With the confirm identifier "cast_serverInviteCast" it is
// the moderator's invitation to share: Accept answers {"replyCastInvite":1} on the JSON channel
// and then posts "confirmInviteCast"; Refuse answers 0 and then posts "cancelInviteCast". With
// any other identifier both buttons only close it. Main thread only.
class MasterControlRequestWindowController : public ui::WindowController {
 public:
  static constexpr const char* kInviteIdentifier = "cast_serverInviteCast";
  // Sends the invitation answer; the JSON channel's AcceptedCast by default (tests record it).
  using ReplySink = std::function<void(int32_t answer)>;

  static MasterControlRequestWindowController& sharedInteractionTipWindow();
  static void resetShared();
  static void setReplySink(ReplySink sink);

  QLabel* masterConReq_multiText() const { return text_; }
  QPushButton* masterConReq_confirmButton() const { return confirm_; }
  QPushButton* masterConReq_cancelButton() const { return cancel_; }
  void setMessage(const std::string& text);
  // Sets the confirm identifier; an invitation gets the invitation titles.
  void setConfirmIdentifier(const std::string& identifier);
  std::string confirmIdentifier() const;
  bool isShowingInvitation() const;
  // The ordinary titles ("ConfirmButton", "CancelButton").
  void resetTitles();
  bool isVisible() const;

  void masterConReq_confirmButtonClickAction();
  void masterConReq_cancelButtonClickAction();

  MasterControlRequestWindowController();
  ~MasterControlRequestWindowController() override;

 private:
  void answer(int32_t value, const char* notification);

  QLabel* text_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace session
