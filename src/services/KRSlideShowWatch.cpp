/*
 * Sets the global slide-show flag from changes of the active window and from the system's list of
 * inhibitors. feedSlideShowWatch turns two window snapshots into calls on the watch: PowerPoint
 * and Keynote raise the flag on going full screen, while WPS raises it only once a repeated search
 * finds an idle inhibitor it holds. Listings are made on a global queue and answered on the main
 * queue, where a generation number weeds out answers to a search already stopped. Leaving full
 * screen lowers the flag and ends the search.
 */
#include "services/KRSlideShowWatch.h"

#include <algorithm>
#include <cctype>

#include "link/KorviaGlobal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "services/KRCommandRunner.h"

namespace korvia {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower is undefined for negative char values, which
  // bytes above 127 could otherwise become.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// Rows are cut at the header's column positions rather than at spaces, since a value may itself
// contain spaces. Text without a header gives an empty list, just as a listing without inhibitors
// does.
std::vector<PowerAssertion> parseInhibitorListing(std::string_view text) {
  std::vector<PowerAssertion> out;
  std::vector<std::string_view> lines;
  size_t pos = 0;
  // The <= also takes in what follows the last newline: "a\n" gives "a" and an empty line.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  // The header: the first line that starts with WHO and names WHAT and COMM.
  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string t = trim(lines[i]);
    if (t.rfind("WHO", 0) == 0 && t.find("WHAT") != std::string::npos &&
        t.find("COMM") != std::string::npos) {
      header = i;
      break;
    }
  }
  if (header == lines.size()) return out;
  // Column starts from the header's words.
  std::string_view head = lines[header];
  // Positions come from the untrimmed header so that they fit the rows as printed: in "WHO  UID
  // COMM" the columns start at 0, 5 and 9.
  std::vector<std::pair<std::string, size_t>> columns;
  for (size_t i = 0; i < head.size();) {
    if (head[i] == ' ') {
      ++i;
      continue;
    }
    size_t end = head.find(' ', i);
    if (end == std::string_view::npos) end = head.size();
    columns.emplace_back(std::string(head.substr(i, end - i)), i);
    i = end;
  }
  auto field = [&](std::string_view line, const std::string& name) -> std::string {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].first != name) continue;
      size_t start = columns[c].second;
      size_t end = c + 1 < columns.size() ? columns[c + 1].second : line.size();
      // A row may end before this column starts, and substr would throw for a start beyond the
      // end.
      if (start >= line.size()) return {};
      return trim(line.substr(start, std::min(end, line.size()) - start));
    }
    return {};
  };
  for (size_t i = header + 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (trim(line).empty()) break;  // the count follows a blank line
    PowerAssertion a;
    a.line = trim(line);
    a.owner = field(line, "WHO") + " " + field(line, "COMM");
    std::string what = field(line, "WHAT");
    // WHAT lists the inhibited operations separated by colons.
    size_t p = 0;
    while (p <= what.size()) {
      size_t colon = what.find(':', p);
      if (colon == std::string::npos) colon = what.size();
      // Items are compared whole: "sleep:idle" is split into "sleep" and "idle", and the second
      // sets the flag.
      if (what.substr(p, colon - p) == "idle") a.keepsDisplayAwake = true;
      p = colon + 1;
    }
    out.push_back(std::move(a));
  }
  return out;
}

void SystemdInhibitSource::list(
    std::function<void(std::optional<std::vector<PowerAssertion>>)> done) {
  // The command is run off the main queue because it may take a while. No value means that it gave
  // no text, which the watch treats differently from an empty list.
  foundation::DispatchQueue::global().async([done = std::move(done)] {
    auto text = runCommand({"systemd-inhibit", "--list", "--no-pager"});
    std::optional<std::vector<PowerAssertion>> result;
    if (text) result = parseInhibitorListing(*text);
    foundation::DispatchQueue::main().async([done, result] { done(result); });
  });
}

KRSlideShowWatch::KRSlideShowWatch(std::shared_ptr<PowerAssertionSource> source)
    : source_(std::move(source)) {}

// Answers still under way hold only a weak reference to alive_, so they find out that the watch is
// gone without keeping it. This needs destruction on the main queue, where the timer and the
// answers run.
KRSlideShowWatch::~KRSlideShowWatch() {
  *alive_ = false;
  stopSearchPowerLock();
}

// Both conditions count: an inhibitor of WPS that blocks only sleep is no sign of a presentation.
bool KRSlideShowWatch::isWpsPresenting(const PowerAssertion& assertion) {
  return assertion.keepsDisplayAwake && lower(assertion.owner).find("wps") != std::string::npos;
}

void KRSlideShowWatch::presentationOptionsChanged(uint32_t options,
                                                  const std::string& frontApplication) {
  if ((options & kHideDock) && (options & kHideMenuBar)) {
    KLOG_INFO("front application: %s", frontApplication.c_str());
    if (frontApplication == kPowerPoint || frontApplication == kKeynote) {
      krlink::KorviaGlobal::setIsPPTSlideShow(true);
    }
    // Another program in full screen leaves the flag as it is, so a show already noted stays noted
    // until full screen ends.
    return;
  }
  krlink::KorviaGlobal::setIsPPTSlideShow(false);
}

void KRSlideShowWatch::activeSpaceChanged(bool fullScreen, const std::string& frontApplication) {
  KLOG_INFO("full screen: %s", fullScreen ? "Yes" : "No");
  if (fullScreen) {
    KLOG_INFO("front application: %s", frontApplication.c_str());
    // Full screen alone doesn't settle it for WPS, so the inhibitors are searched. Other programs
    // in full screen neither start a search nor stop one.
    if (frontApplication == kWps) startSearchPowerLock();
    return;
  }
  krlink::KorviaGlobal::setIsPPTSlideShow(false);
  stopSearchPowerLock();
}

void KRSlideShowWatch::startSearchPowerLock() {
  stopSearchPowerLock();
  std::weak_ptr<bool> alive = alive_;
  powerlockTimer_ =
      foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                  foundation::seconds(kSearchIntervalSeconds), true, [this, alive] {
                                    if (alive.lock()) searchPowerLockTimer();
                                  });
  // Searches at once instead of waiting for the first interval. The timer must exist by now, as an
  // answer that finds powerlockTimer_ empty is dropped.
  searchPowerLockTimer();
}

void KRSlideShowWatch::stopSearchPowerLock() {
  ++searchGeneration_;  // an answer still on its way belongs to no search
  if (powerlockTimer_) {
    powerlockTimer_->invalidate();
    powerlockTimer_.reset();
  }
}

void KRSlideShowWatch::searchPowerLockTimer() {
  if (!source_) return;
  std::weak_ptr<bool> alive = alive_;
  uint64_t generation = searchGeneration_;
  source_->list([this, alive, generation](std::optional<std::vector<PowerAssertion>> listing) {
    auto guard = alive.lock();
    // The guard is tested first because the generation and the timer are members of a watch that
    // may be gone.
    if (!guard || !*guard || generation != searchGeneration_ || !powerlockTimer_) return;
    // The timer keeps running, so the next tick tries again.
    if (!listing) {
      KLOG_WARN("power assertions could not be listed");
      return;
    }
    for (const auto& a : *listing) {
      if (lower(a.owner).find("wps") == std::string::npos) continue;
      KLOG_INFO("%s", a.line.c_str());
      if (isWpsPresenting(a)) {
        krlink::KorviaGlobal::setIsPPTSlideShow(true);
        // One hit is enough: the flag then stays up without further polling until full screen
        // ends.
        stopSearchPowerLock();
        return;
      }
    }
  });
}

std::string applicationIdForWindowClass(std::string_view wmClass) {
  std::string c = lower(wmClass);
  // The presentation programs' window classes on Linux (WPS presentation runs as "wpp").
  struct Row {
    const char* cls;
    const char* id;
  };
  static const Row table[] = {
      {"powerpnt.exe", KRSlideShowWatch::kPowerPoint},
      {"microsoft powerpoint", KRSlideShowWatch::kPowerPoint},
      {"keynote", KRSlideShowWatch::kKeynote},
      {"wpp", KRSlideShowWatch::kWps},
      {"wpsoffice", KRSlideShowWatch::kWps},
  };
  for (const auto& row : table) {
    // The match is exact apart from case: "WPP" gives the WPS id, while an unlisted class is
    // returned in its original spelling.
    if (c == row.cls) return row.id;
  }
  return std::string(wmClass);
}

void feedSlideShowWatch(KRSlideShowWatch& watch, const ActiveWindowSnapshot& before,
                        const ActiveWindowSnapshot& after) {
  if (before == after) return;
  std::string app = applicationIdForWindowClass(after.wmClass);
  if (before.fullScreen != after.fullScreen || before.wmClass != after.wmClass ||
      before.window != after.window) {
    watch.presentationOptionsChanged(
        after.fullScreen ? KRSlideShowWatch::kHideDock | KRSlideShowWatch::kHideMenuBar : 0, app);
  }
  // Reached for every difference between the snapshots, so a change while WPS stays in full screen
  // restarts its search. It follows presentationOptionsChanged, whose raised flag it leaves alone
  // in full screen.
  watch.activeSpaceChanged(after.fullScreen, app);
}

}  // namespace korvia
