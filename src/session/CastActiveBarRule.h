#pragma once

#include <functional>

namespace session {

// When the floating control bar shows: the application hidden (its main window hidden) or any
// of its windows minimised while the sharing panel is up shows the bar; unhiding or restoring
// hides it again, whatever the panel does. The rule listens only between the panel's show and
// its hide, so a minimise while the panel is down shows nothing. No Qt: the screen forwards the
// window events to the two handlers, and tests call them directly.
class CastActiveBarRule {
 public:
  struct Hooks {
    std::function<bool()> panelVisible;
    std::function<void()> showBar;
    std::function<void()> hideBar;
  };

  explicit CastActiveBarRule(Hooks hooks) : hooks_(std::move(hooks)) {}

  // The panel was shown (step 9 of its show) or hidden.
  void startObserving() { observing_ = true; }
  void stopObserving() { observing_ = false; }
  bool observing() const { return observing_; }

  // The application was hidden or a window minimised.
  void connectSucceed_castActiveAppDidHide();
  // The application was unhidden or a window restored.
  void connectSucceed_castActiveAppDidUnhide();

 private:
  Hooks hooks_;
  bool observing_ = false;
};

}  // namespace session
