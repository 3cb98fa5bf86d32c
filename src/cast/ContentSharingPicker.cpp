/*
 * Offers shareable displays and windows through an installed presenter and passes the user's
 * answer to weakly held observers. present() fetches the content list and calls the presenter,
 * which answers through pick() or cancel(); both reach the observers through notify(). One mutex
 * guards the active flag, the presenter and the observer list, and it is released before a
 * presenter or observer runs.
 */
#include "cast/ContentSharingPicker.h"

#include "platform/foundation/Log.h"

namespace cast {

ContentSharingPicker& ContentSharingPicker::shared() {
  static ContentSharingPicker picker;
  return picker;
}

void ContentSharingPicker::setPresenter(Presenter presenter) {
  std::lock_guard lock(mutex_);
  presenter_ = std::move(presenter);
}

void ContentSharingPicker::setActive(bool active) {
  std::lock_guard lock(mutex_);
  active_ = active;
}

bool ContentSharingPicker::isActive() const {
  std::lock_guard lock(mutex_);
  return active_;
}

void ContentSharingPicker::addObserver(
    const std::shared_ptr<ContentSharingPickerObserver>& observer) {
  std::lock_guard lock(mutex_);
  // Adding the same observer twice keeps one entry, so it hears each event once.
  for (auto& o : observers_)
    if (o.lock() == observer) return;
  observers_.push_back(observer);
}

void ContentSharingPicker::removeObserver(const ContentSharingPickerObserver* observer) {
  std::lock_guard lock(mutex_);
  // Entries whose observer has died are swept out here too.
  std::erase_if(observers_, [&](auto& o) {
    auto p = o.lock();
    return !p || p.get() == observer;
  });
}

template <typename F>
void ContentSharingPicker::notify(F&& f) {
  // Strong references keep the observers alive during the calls. Calling them after the lock is
  // released lets an observer add or remove itself without deadlocking on mutex_.
  std::vector<std::shared_ptr<ContentSharingPickerObserver>> live;
  {
    std::lock_guard lock(mutex_);
    // While inactive, events are dropped, including the failure from present().
    if (!active_) return;
    for (auto& o : observers_)
      if (auto p = o.lock()) live.push_back(p);
  }
  for (auto& o : live) f(*o);
}

std::vector<ContentSharingPicker::Choice> ContentSharingPicker::choicesOf(
    const capture::ShareableContent& content) {
  std::vector<Choice> choices;
  for (const auto& d : content.displays) {
    capture::ContentFilter f;
    f.kind = capture::ContentFilter::Kind::Display;
    f.display = d;
    choices.push_back({f, d.name});
  }
  for (const auto& w : content.windows) {
    if (!w.onScreen || w.title.empty()) continue;
    capture::ContentFilter f;
    f.kind = capture::ContentFilter::Kind::Window;
    f.window = w;
    // A window filter also carries the first listed display, whichever display the window is on.
    if (!content.displays.empty()) f.display = content.displays.front();
    choices.push_back({f, w.appName.empty() ? w.title : w.appName + " — " + w.title});
  }
  return choices;
}

void ContentSharingPicker::present(capture::CaptureProvider& provider) {
  Presenter presenter;
  {
    std::lock_guard lock(mutex_);
    presenter = presenter_;
  }
  if (!presenter) {
    notify([](ContentSharingPickerObserver& o) {
      o.contentSharingPickerStartDidFail({"com.korvia.picker", -1, "no chooser available"});
    });
    return;
  }
  provider.getShareableContent([presenter](auto content, auto error) {
    // Missing content reaches the presenter as an empty list.
    presenter(content ? choicesOf(*content) : std::vector<Choice>{});
  });
}

void ContentSharingPicker::pick(const capture::ContentFilter& filter) {
  const capture::Rect rect = filter.kind == capture::ContentFilter::Kind::Window
                                 ? filter.window.frame
                                 : filter.display.frame;
  notify([&](ContentSharingPickerObserver& o) { o.contentSharingPickerDidUpdate(filter, rect); });
}

void ContentSharingPicker::cancel() {
  notify([](ContentSharingPickerObserver& o) { o.contentSharingPickerDidCancel(); });
}

std::optional<std::string> applicationForPickedRect(const std::vector<capture::WindowInfo>& windows,
                                                    const capture::Rect& rect) {
  double best = 0;
  std::optional<std::string> app;
  for (const auto& w : windows) {
    if (!w.onScreen) continue;
    const double area = w.frame.intersectionArea(rect);
    // The strict comparison from 0 skips windows without overlap: areas 0, 300, 500, 500 choose
    // the third.
    if (area > best) {
      best = area;
      app = w.appId;
    }
  }
  return app;
}

}  // namespace cast
