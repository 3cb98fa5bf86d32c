#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/Error.h"

namespace cast {

class ContentSharingPickerObserver {
 public:
  virtual ~ContentSharingPickerObserver() = default;
  // The user picked a display or a window; contentRect is the picked content's frame.
  virtual void contentSharingPickerDidUpdate(const capture::ContentFilter& filter,
                                             const capture::Rect& contentRect) {}
  virtual void contentSharingPickerDidCancel() {}
  virtual void contentSharingPickerStartDidFail(const foundation::Error& error) {}
};

// The process's content chooser: offers the displays and windows that can be shared and
// tells its observers what the user picked. The window that shows it is the UI's business
// (it installs a presenter); without one, present() fails and says so.
class ContentSharingPicker {
 public:
  static ContentSharingPicker& shared();

  struct Choice {
    capture::ContentFilter filter;
    std::string label;
  };
  using Presenter = std::function<void(std::vector<Choice> choices)>;

  void setPresenter(Presenter presenter);
  void setActive(bool active);
  bool isActive() const;
  void addObserver(const std::shared_ptr<ContentSharingPickerObserver>& observer);
  void removeObserver(const ContentSharingPickerObserver* observer);

  // Lists the choices from the provider and hands them to the presenter.
  void present(capture::CaptureProvider& provider);
  // What the presenter reports back.
  void pick(const capture::ContentFilter& filter);
  void cancel();

  // Choices of a content list: every display, then every on-screen window with a title.
  static std::vector<Choice> choicesOf(const capture::ShareableContent& content);

 private:
  template <typename F>
  void notify(F&& f);

  mutable std::mutex mutex_;
  bool active_ = false;
  Presenter presenter_;
  std::vector<std::weak_ptr<ContentSharingPickerObserver>> observers_;
};

// The application to share when a single window was picked: the owner of the on-screen window
// that overlaps the picked rectangle the most (a later window wins only with a strictly larger
// area; windows that do not overlap are never chosen). Empty when none overlaps.
std::optional<std::string> applicationForPickedRect(const std::vector<capture::WindowInfo>& windows,
                                                    const capture::Rect& rect);

}  // namespace cast
