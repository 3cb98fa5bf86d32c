#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {
class Timer;
}

namespace korvia {

// One holder of a power assertion (on Linux an inhibitor lock) in a listing.
struct PowerAssertion {
  std::string line;   // the listing's own line, as logged
  std::string owner;  // who holds it (program and command names)
  bool keepsDisplayAwake = false;
};

// Parses the text of "systemd-inhibit --list": a header line naming the columns (WHO, UID,
// USER, PID, COMM, WHAT, WHY, MODE), one line per inhibitor aligned under it, then a blank line
// and a count. Columns are cut at the header's column starts, as values may hold blanks. An
// inhibitor of "idle" keeps the display awake. Text without that header gives nothing.
std::vector<PowerAssertion> parseInhibitorListing(std::string_view text);

// Where the watch reads the current power assertions. The answer (none when the listing could
// not be read) comes on the main queue.
class PowerAssertionSource {
 public:
  virtual ~PowerAssertionSource() = default;
  virtual void list(std::function<void(std::optional<std::vector<PowerAssertion>>)> done) = 0;
};

// The inhibitor listing of systemd-logind, read on a background queue.
class SystemdInhibitSource : public PowerAssertionSource {
 public:
  void list(std::function<void(std::optional<std::vector<PowerAssertion>>)> done) override;
};

// Keeps the process-wide slide-show flag: set while a presentation program shows a slide show,
// so the receiver's scroll records don't move the slides. PowerPoint and Keynote are seen from
// the front window hiding the dock and menu bar; WPS from the display-sleep assertion it holds
// while presenting, searched every 3 s after a full-screen change with WPS in front. All calls
// on the main queue.
class KRSlideShowWatch {
 public:
  static constexpr uint32_t kHideDock = 2;
  static constexpr uint32_t kHideMenuBar = 8;
  static constexpr double kSearchIntervalSeconds = 3.0;
  static constexpr const char* kPowerPoint = "com.microsoft.Powerpoint";
  static constexpr const char* kKeynote = "com.apple.iWork.Keynote";
  static constexpr const char* kWps = "com.kingsoft.wpsoffice.mac";

  explicit KRSlideShowWatch(std::shared_ptr<PowerAssertionSource> source);
  ~KRSlideShowWatch();
  KRSlideShowWatch(const KRSlideShowWatch&) = delete;
  KRSlideShowWatch& operator=(const KRSlideShowWatch&) = delete;

  // The front application changed what the system shows (dock and menu-bar bits).
  void presentationOptionsChanged(uint32_t options, const std::string& frontApplication);
  // The active space changed; fullScreen when no menu bar is on screen.
  void activeSpaceChanged(bool fullScreen, const std::string& frontApplication);

  void startSearchPowerLock();
  void stopSearchPowerLock();
  void searchPowerLockTimer();
  bool isSearching() const { return powerlockTimer_ != nullptr; }

  // The assertion the WPS presenter holds: a line naming WPS that keeps the display awake.
  static bool isWpsPresenting(const PowerAssertion& assertion);

 private:
  std::shared_ptr<PowerAssertionSource> source_;
  std::shared_ptr<foundation::Timer> powerlockTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  uint64_t searchGeneration_ = 0;
};

// What the window system says about the active window (EWMH).
struct ActiveWindowSnapshot {
  uint64_t window = 0;
  int64_t desktop = -1;
  bool fullScreen = false;
  std::string wmClass;  // the class part of WM_CLASS ("" when unknown)
  bool operator==(const ActiveWindowSnapshot&) const = default;
};

// The application identity the watch compares, from a window's class: the presentation
// programs map onto the identifiers the watch knows; anything else is its class as it stands.
std::string applicationIdForWindowClass(std::string_view wmClass);

// Turns a change of the active window into the watch's two events: the front window's
// full-screen state is the dock and menu-bar bits, and a change of desktop, of active window or
// of full-screen state is a space change.
void feedSlideShowWatch(KRSlideShowWatch& watch, const ActiveWindowSnapshot& before,
                        const ActiveWindowSnapshot& after);

}  // namespace korvia
