#pragma once

#include <functional>

#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;

namespace korvia {

// The failure window of a typed address or PIN that led nowhere, or of a refused password. Its
// re-enter button (and Return) acts by its identifier: "pinCheckFail" hands over to the
// re-enter handler (the connect flow reopens the password window unless locked out);
// "ipOrPinConnect" only closes, the user types again. Either clears the connect-by flags.
// The connect flow counts one failed attempt per showing.
class PinOrIpFailWindowController : public ui::WindowController {
 public:
  static PinOrIpFailWindowController& sharedInteractionTipWindow();
  static void resetShared();
  PinOrIpFailWindowController();

  QLabel* pinOripFail_imageView() const { return image_; }
  QLabel* pinOripFail_tips() const { return tips_; }
  QPushButton* pinOripFail_reEnterButton() const { return reEnter_; }

  void setReEnterIdentifier(const std::string& identifier);
  std::string reEnterIdentifier() const;
  void setReEnterHandler(std::function<void()> handler) { reEnterHandler_ = std::move(handler); }
  void reEnterButtonClickAction();

 private:
  QLabel* image_ = nullptr;
  QLabel* tips_ = nullptr;
  QPushButton* reEnter_ = nullptr;
  std::function<void()> reEnterHandler_;
};

}  // namespace korvia
