#include "session/ShareSourcePicker.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "link/DataManage.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"

namespace session {

namespace {
std::atomic<bool> gShownBefore{false};

// What the picker calls a window: its own title, else its application's name.
std::string windowName(const ShareSourcePicker::WindowCard& card) {
  return card.windowTitle.empty() ? card.title : card.windowTitle;
}

bool listed(const std::vector<cast::WindowDescription>& windows, uint32_t id) {
  return std::any_of(windows.begin(), windows.end(),
                     [id](const auto& w) { return w.windowID == id; });
}
}  // namespace

void ShareSourcePicker::resetShownBeforeForTesting() { gShownBefore = false; }

int ShareSourcePicker::gridHeightFor(size_t windows) {
  int rows = int((windows + 2) / 3);
  return std::max(kMinGridHeight, rows * kCardHeight + (rows - 1) * 16 + 32);
}

ShareSourcePicker::ShareSourcePicker(
    std::function<std::shared_ptr<cast::KRScreenPreviewSource>()> makeSource, Hooks hooks)
    : makeSource_(std::move(makeSource)), hooks_(std::move(hooks)) {
  auto no = [] { return false; };
  if (!hooks_.isMirroring) hooks_.isMirroring = no;
  if (!hooks_.isCastActiveUIVisible) hooks_.isCastActiveUIVisible = no;
  if (!hooks_.hasCastViewController) hooks_.hasCastViewController = no;
  shareAudioObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      kShareAudioChanged, [this](const foundation::Notification& n) {
        if (const bool* on = std::any_cast<bool>(&n.object)) {
          shareAudioEnabled_ = *on;
          changed();
        }
      });
}

ShareSourcePicker::~ShareSourcePicker() {
  connectSucceed_stopShareSourcePreview();
  if (zoomTimer_) zoomTimer_->invalidate();
}

void ShareSourcePicker::changed() {
  if (hooks_.changed) hooks_.changed();
}

krlink::ReceiverConnectionPtr ShareSourcePicker::shared() const {
  return krlink::connectionOrCurrent(hooks_.connection);
}

bool ShareSourcePicker::previewTimerRunning() const {
  return previewTimer_ && previewTimer_->isValid();
}

void ShareSourcePicker::connectSucceed_showShareSourcePanel() {
  KLOG_INFO("[ZoomLock] ===== connectSucceed_showShareSourcePanel =====");
  visible_ = true;
  auto& defaults = foundation::UserDefaults::standard();
  shareAudioEnabled_ = defaults.hasKey(kShareAudioKey) ? defaults.boolForKey(kShareAudioKey) : true;
  int64_t tab = Display;
  // The first showing in a process always opens on Display.
  if (!gShownBefore.load() || !hooks_.isMirroring()) {
    gShownBefore = true;
  } else {
    int64_t type = shared()->castSourceType();
    if (type == 1) {
      tab = Extend;
    } else if (type == 2) {
      tab = Window;
      selectedWindowID_ = shared()->castWindowID();
    }
  }
  connectSucceed_selectShareSourceTab(tab);
  lockZoomButtonDeadly();
  changed();
}

void ShareSourcePicker::lockZoomButtonDeadly() {
  if (zoomTimer_) zoomTimer_->invalidate();
  std::weak_ptr<int> life = life_;
  zoomTimer_ = foundation::Timer::schedule(
      foundation::DispatchQueue::main(), foundation::seconds(kZoomLockDelay), false, [this, life] {
        if (!life.lock()) return;
        zoomTimer_.reset();
        if (!visible_) return;
        zoomLocked_ = true;
        if (hooks_.lockZoom) hooks_.lockZoom(true);
        KLOG_INFO("[ZoomLock] zoom button locked");
      });
}

void ShareSourcePicker::connectSucceed_shareSourceShareAudioTapped() {
  auto& defaults = foundation::UserDefaults::standard();
  bool next = !shareAudioEnabled_;
  defaults.setBool(kShareAudioKey, next);
  defaults.synchronize();
  foundation::NotificationCenter::defaultCenter().post(kShareAudioChanged, next);
}

void ShareSourcePicker::connectSucceed_hideShareSourcePanel() {
  connectSucceed_stopShareSourcePreview();
  stopGifAnimation();
  visible_ = false;
  starting_ = false;
  // A Start still looking for its window acts no more.
  ++checkGeneration_;
  checkingWindow_ = false;
  closedWindow_.reset();
  switchFailure_.clear();
  if (zoomTimer_) zoomTimer_->invalidate();
  zoomTimer_.reset();
  if (zoomLocked_ && hooks_.lockZoom) hooks_.lockZoom(false);
  zoomLocked_ = false;
  changed();
}

void ShareSourcePicker::connectSucceed_selectShareSourceTab(int64_t tab) {
  KLOG_INFO("[ZoomLock] tab %ld", static_cast<long>(tab));
  tab_ = tab;
  // A window is offered for Start only once the list shows it open.
  startEnabled_ = tab != Window;
  ++checkGeneration_;
  checkingWindow_ = false;
  closedWindow_.reset();
  switchFailure_.clear();
  thumbnail_.reset();
  switch (tab) {
    case Display:
      nameKey_ = "ShareSource_DisplayName";
      hint_.clear();
      connectSucceed_startShareSourcePreview();
      break;
    case Extend:
      nameKey_ = "ShareSource_ExtendName";
      hint_ = hooks_.isMirroring() ? std::string() : std::string("ShareSource_ExtendHint");
      connectSucceed_startShareSourcePreview();
      break;
    case Window:
      connectSucceed_refreshShareSourceWindowList();
      connectSucceed_startShareSourcePreview();
      break;
    default: connectSucceed_stopShareSourcePreview(); break;
  }
  changed();
}

void ShareSourcePicker::showNoWindows() {
  cards_.clear();
  gridHeight_ = kMinGridHeight;
  noWindows_ = true;
  startEnabled_ = false;
  selectedWindowID_ = 0;
  changed();
}

void ShareSourcePicker::connectSucceed_refreshShareSourceWindowList() {
  if (!source_) return;
  cards_.clear();
  noWindows_ = false;
  uint64_t generation = ++refreshGeneration_;
  addingWindows_ = false;
  makingGrid_ = true;
  std::weak_ptr<int> life = life_;
  source_->fetchShareableWindowsWithCompletion(
      [this, life, generation](std::vector<cast::WindowDescription> windows) {
        if (!life.lock() || generation != refreshGeneration_) return;
        if (windows.empty()) {
          makingGrid_ = false;
          showNoWindows();
          return;
        }
        withThumbnails(std::move(windows), [this, generation](std::vector<WindowCard> made) {
          if (generation != refreshGeneration_) return;
          makingGrid_ = false;
          cards_.clear();
          if (made.empty()) {
            showNoWindows();
            return;
          }
          bool stillListed = false;
          for (const auto& card : made)
            stillListed |= selectedWindowID_ != 0 && card.windowID == selectedWindowID_;
          if (!stillListed) selectedWindowID_ = made.front().windowID;
          startEnabled_ = true;
          cards_ = std::move(made);
          for (auto& card : cards_) card.selected = card.windowID == selectedWindowID_;
          placeCards();
          changed();
        });
      });
}

void ShareSourcePicker::withThumbnails(std::vector<cast::WindowDescription> windows,
                                       std::function<void(std::vector<WindowCard>)> done) {
  // Every thumbnail request answers once; the cards are made when the last has, on the main
  // queue, in the order the windows were listed.
  struct Group {
    std::mutex mutex;
    std::map<uint32_t, media::RgbaImage> images;
    size_t pending = 0;
  };
  auto group = std::make_shared<Group>();
  for (const auto& w : windows)
    if (w.windowID) ++group->pending;
  std::weak_ptr<int> life = life_;
  auto finish = [life, windows, group, done = std::move(done)] {
    if (!life.lock()) return;
    std::vector<WindowCard> made;
    {
      std::lock_guard lock(group->mutex);
      for (const auto& w : windows) {
        auto image = group->images.find(w.windowID);
        if (image == group->images.end()) continue;
        WindowCard card;
        card.windowID = w.windowID;
        card.title = w.ownerName;
        card.windowTitle = w.title;
        card.image = std::move(image->second);
        made.push_back(std::move(card));
      }
    }
    done(std::move(made));
  };
  if (group->pending == 0) {
    finish();
    return;
  }
  for (const auto& w : windows) {
    if (!w.windowID) continue;
    uint32_t id = w.windowID;
    source_->captureWindowPreviewWithWindowID(
        id, kMaxPixelSize, [group, id, finish](std::optional<media::RgbaImage> image) {
          bool last = false;
          {
            std::lock_guard lock(group->mutex);
            if (image) group->images[id] = std::move(*image);
            last = --group->pending == 0;
          }
          if (last) foundation::DispatchQueue::main().async(finish);
        });
  }
}

void ShareSourcePicker::placeCards() {
  gridHeight_ = gridHeightFor(cards_.size());
  for (size_t i = 0; i < cards_.size(); ++i) {
    cards_[i].x = int(i % 3) * kColumnStep;
    cards_[i].y = int(i / 3) * kRowStep + kTopMargin;
  }
}

void ShareSourcePicker::selectWindow(uint32_t windowID) {
  selectedWindowID_ = windowID;
  bool shown = false;
  for (auto& card : cards_) {
    card.selected = card.windowID == windowID;
    shown |= card.selected;
  }
  // A new choice: what was said of the last one, and a Start still looking for it, are over.
  ++checkGeneration_;
  checkingWindow_ = false;
  closedWindow_.reset();
  switchFailure_.clear();
  if (shown) startEnabled_ = true;
  changed();
}

void ShareSourcePicker::watchWindowList() {
  if (listing_ || !source_) return;
  listing_ = true;
  std::weak_ptr<int> life = life_;
  source_->fetchOpenWindowsWithCompletion(
      [this, life](std::optional<std::vector<cast::WindowDescription>> windows) {
        if (!life.lock()) return;
        listing_ = false;
        // A list that could not be made says nothing of the windows.
        if (!windows || !visible_ || tab_ != Window) return;
        dropClosedWindows(*windows);
        addOpenedWindows(*windows);
      });
}

// Windows opened since the grid was made get cards of their own, after the others (in the
// order listed, with their thumbnails), so no card moves for them; what is chosen stays chosen.
void ShareSourcePicker::addOpenedWindows(const std::vector<cast::WindowDescription>& windows) {
  // The grid being made takes every window listed then; one add at a time.
  if (makingGrid_ || addingWindows_) return;
  std::vector<cast::WindowDescription> opened;
  for (const auto& w : windows) {
    const bool carded = std::any_of(cards_.begin(), cards_.end(), [&](const WindowCard& card) {
      return card.windowID == w.windowID;
    });
    if (w.windowID && !carded) opened.push_back(w);
  }
  if (opened.empty()) return;
  addingWindows_ = true;
  const uint64_t generation = refreshGeneration_;
  withThumbnails(std::move(opened), [this, generation](std::vector<WindowCard> made) {
    // A grid made anew meanwhile (the tab chosen again) has them already.
    if (generation != refreshGeneration_) return;
    addingWindows_ = false;
    if (!visible_ || tab_ != Window) return;
    size_t added = 0;
    for (auto& card : made) {
      const bool carded = std::any_of(cards_.begin(), cards_.end(), [&](const WindowCard& c) {
        return c.windowID == card.windowID;
      });
      if (carded) continue;
      KLOG_INFO("[ShareSource] window %u opened: it gets a card", card.windowID);
      card.selected = card.windowID == selectedWindowID_;
      // The chosen window listed open at last: Start is offered for it.
      if (card.selected) startEnabled_ = true;
      cards_.push_back(std::move(card));
      ++added;
    }
    if (added == 0) return;
    noWindows_ = false;
    placeCards();
    changed();
  });
}

void ShareSourcePicker::dropClosedWindows(const std::vector<cast::WindowDescription>& windows) {
  auto closed = [&](const WindowCard& card) { return !listed(windows, card.windowID); };
  if (std::none_of(cards_.begin(), cards_.end(), closed)) return;
  for (const auto& card : cards_) {
    if (!closed(card)) continue;
    KLOG_INFO("[ShareSource] window %u closed: its card goes", card.windowID);
    if (card.windowID == selectedWindowID_) {
      // Nothing else is chosen in its place: the user picks again.
      closedWindow_ = windowName(card);
      selectedWindowID_ = 0;
      startEnabled_ = false;
    }
  }
  std::erase_if(cards_, closed);
  if (cards_.empty()) {
    showNoWindows();
    return;
  }
  placeCards();
  changed();
}

void ShareSourcePicker::connectSucceed_startShareSourcePreview() {
  if (!source_ && makeSource_) source_ = makeSource_();
  connectSucceed_captureShareSourcePreviewOnce();
  if (previewTimer_) return;
  std::weak_ptr<int> life = life_;
  previewTimer_ = foundation::Timer::schedule(
      foundation::DispatchQueue::main(), foundation::seconds(kPreviewInterval), true, [this, life] {
        if (life.lock()) connectSucceed_captureShareSourcePreviewOnce();
      });
}

void ShareSourcePicker::connectSucceed_stopShareSourcePreview() {
  if (previewTimer_) previewTimer_->invalidate();
  previewTimer_.reset();
}

void ShareSourcePicker::connectSucceed_captureShareSourcePreviewOnce() {
  // The grid follows the windows that close while it shows.
  if (visible_ && tab_ == Window) watchWindowList();
  if (capturing_ || !visible_ || tab_ < 0 || tab_ > 2 || !source_) return;
  bool mirroring = hooks_.isMirroring();
  if (tab_ == Extend && hooks_.hasCastViewController() && shared()->castSourceType() != 1) {
    thumbnail_.reset();
    hint_ = "ShareSource_ExtendHint";
    changed();
    return;
  }
  int64_t requested = tab_;
  std::weak_ptr<int> life = life_;
  auto onImage = [this, life, requested](std::optional<media::RgbaImage> image) {
    if (!life.lock()) return;
    capturing_ = false;
    if (tab_ != requested || !image) return;  // a late result or none: the old image stays
    if (requested == Window) {
      for (auto& card : cards_) {
        if (card.windowID == selectedWindowID_) {
          card.image = std::move(image);
          break;
        }
      }
    } else {
      hint_.clear();
      thumbnail_ = std::move(image);
    }
    changed();
  };
  switch (tab_) {
    case Extend:
      if (!mirroring) {
        hint_ = "ShareSource_ExtendHint";
        thumbnail_.reset();
        changed();
        return;
      }
      capturing_ = true;
      source_->captureCastTargetDisplayPreviewWithMaxPixelSize(kMaxPixelSize, onImage);
      break;
    case Display:
      capturing_ = true;
      source_->captureMainDisplayPreviewWithMaxPixelSize(kMaxPixelSize, onImage);
      break;
    case Window:
      if (!selectedWindowID_) {
        hint_ = "No window selected";
        thumbnail_.reset();
        changed();
        return;
      }
      capturing_ = true;
      source_->captureWindowPreviewWithWindowID(selectedWindowID_, kMaxPixelSize, onImage);
      break;
  }
}

void ShareSourcePicker::connectSucceed_shareSourceStartTapped() {
  if (checkingWindow_ || starting_) return;
  if (tab_ != Window || !selectedWindowID_ || !source_) {
    startChosenSource();
    return;
  }
  // The chosen window may have closed since its card was made. It is looked for before
  // anything starts, or before a running share is stopped for it: a window that is gone is
  // said so here, and the share under way goes on.
  checkingWindow_ = true;
  const uint32_t chosen = selectedWindowID_;
  const uint64_t generation = ++checkGeneration_;
  changed();
  std::weak_ptr<int> life = life_;
  source_->fetchOpenWindowsWithCompletion(
      [this, life, chosen, generation](std::optional<std::vector<cast::WindowDescription>> open) {
        if (!life.lock() || generation != checkGeneration_) return;
        checkingWindow_ = false;
        // Unlisted windows leave their cards, the chosen one with them; a list that could not
        // be made leaves the decision to the capture's own start.
        if (open && !listed(*open, chosen)) {
          KLOG_INFO("[Korvia] the window chosen to share (%u) is no longer open: nothing starts",
                    chosen);
          std::string name;
          for (const auto& card : cards_)
            if (card.windowID == chosen) name = windowName(card);
          dropClosedWindows(*open);
          if (selectedWindowID_ == chosen) {
            selectedWindowID_ = 0;
            startEnabled_ = false;
          }
          closedWindow_ = name;
          changed();
          return;
        }
        startChosenSource();
      });
}

void ShareSourcePicker::startChosenSource() {
  const int64_t type = tab_ == Extend ? 1 : tab_ == Window ? 2 : 0;
  if (type == 2 && !selectedWindowID_) {
    std::printf("[Korvia] No window selected, cannot start sharing.\n");
    return;
  }
  const uint32_t window = type == 2 ? selectedWindowID_ : 0;
  std::string name;
  for (const auto& card : cards_)
    if (type == 2 && card.windowID == window) name = windowName(card);

  if (!hooks_.isCastActiveUIVisible() && !hooks_.isMirroring()) {
    KLOG_INFO("[Korvia] fresh start of the cast");
    cameFromCastActiveUI_ = false;
    sharedWindowName_ = name;
    shared()->setCastWindowID(window);
    shared()->setCastSourceType(type);
    if (hooks_.startCastPack) hooks_.startCastPack();
    // A start that goes on at once hid the picker; one that waits (its extended display being
    // made) shows that it waits until it runs or ends.
    if (visible_ && hooks_.hasCastViewController && hooks_.hasCastViewController()) {
      starting_ = true;
      startGifAnimation();
      changed();
    }
    return;
  }
  const int64_t current = shared()->castSourceType();
  if (type == current && (type != 2 || window == shared()->castWindowID())) {
    KLOG_INFO("[Korvia] same source while sharing: back to the sharing panel");
    cameFromCastActiveUI_ = true;
    connectSucceed_hideShareSourcePanel();
    if (hooks_.startCastActiveUI) hooks_.startCastActiveUI();
    return;
  }
  if (type != current) {
    KLOG_INFO("[Korvia] switching the source from %ld to %ld", static_cast<long>(current),
              static_cast<long>(type));
  } else {
    KLOG_INFO("[Korvia] switching the window from %u to %u", shared()->castWindowID(), window);
  }
  // The share goes on as it is until the new source runs: what it shows stays recorded until
  // then (the cast records the new source), and the picker waits for the end.
  cameFromCastActiveUI_ = false;
  switching_ = true;
  switchingWindow_ = window;
  switchingWindowName_ = name;
  startGifAnimation();
  if (hooks_.switchSource) hooks_.switchSource(type, window);
}

void ShareSourcePicker::sourceSwitchEnded(SourceSwitch outcome) {
  if (!switching_) return;
  switching_ = false;
  stopGifAnimation();
  switch (outcome) {
    case SourceSwitch::Done:
      sharedWindowName_ = switchingWindowName_;
      if (!visible_) break;
      cameFromCastActiveUI_ = true;
      connectSucceed_hideShareSourcePanel();
      if (hooks_.startCastActiveUI) hooks_.startCastActiveUI();
      return;
    case SourceSwitch::Cancelled: break;
    case SourceSwitch::WindowGone:
      // As a window found closed at Start: its card goes and nothing is chosen in its place.
      KLOG_INFO("[ShareSource] window %u closed as the share switched to it: its card goes",
                switchingWindow_);
      std::erase_if(cards_, [&](const WindowCard& c) { return c.windowID == switchingWindow_; });
      if (selectedWindowID_ == switchingWindow_) {
        selectedWindowID_ = 0;
        startEnabled_ = false;
      }
      if (cards_.empty()) {
        showNoWindows();
      } else {
        placeCards();
      }
      closedWindow_ = switchingWindowName_;
      break;
    default: switchFailure_ = sourceSwitchFailureKey(outcome); break;
  }
  // The share goes on under the picker: its thumbnails and its look at the windows too.
  if (visible_) connectSucceed_startShareSourcePreview();
  changed();
}

void ShareSourcePicker::shareStartEnded() {
  if (!starting_) return;
  starting_ = false;
  stopGifAnimation();
  changed();
}

void ShareSourcePicker::connectSucceed_shareSourceBackTapped() {
  // Back stops the share the picker was opened over, or the start it waits for.
  if ((shared()->isCasting() || starting_) && hooks_.stopCast) hooks_.stopCast();
  connectSucceed_hideShareSourcePanel();
}

void ShareSourcePicker::startGifAnimation() {
  animating_ = true;
  connectSucceed_stopShareSourcePreview();
  changed();
}

void ShareSourcePicker::stopGifAnimation() {
  if (!animating_) return;
  animating_ = false;
  if (visible_ && !hooks_.isMirroring()) connectSucceed_startShareSourcePreview();
  changed();
}

}  // namespace session
