#pragma once

#include <functional>
#include <memory>

#include "link/Device.h"
#include "platform/foundation/NotificationCenter.h"

namespace foundation {
class Timer;
}

namespace session {

// The control a press came from, for the page to show which one waits.
enum class HeldPress { None, Share, Preview, FileShare };

// A press that a moderated receiver's rules decide (share, preview, file share), made before
// the receiver has told them: right after connecting, until its first heartbeat reply is read,
// the record holds our zeros, which would read as "forbidden" and refuse the press falsely. The
// press is held instead and runs once the rules are known. One press waits at a time: a later
// one takes its place (the page shows the latest), within the same wait. A wait that reaches
// kSeconds without the rules drops its press and stays "unanswered" until the next press or
// dismiss(): the page says the receiver did not answer, and rules arriving after that start
// nothing. A connection that ends drops everything. Main thread only.
class ReceiverRulesWait {
 public:
  static constexpr double kSeconds = 11.0;
  enum class State { Idle, Waiting, Unanswered };

  ReceiverRulesWait();
  ~ReceiverRulesWait();
  ReceiverRulesWait(const ReceiverRulesWait&) = delete;
  ReceiverRulesWait& operator=(const ReceiverRulesWait&) = delete;

  // Told after every change of state() or heldPress().
  void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

  // True when the receiver's rules are not known yet and `press` is held; false when the
  // caller decides now (which also ends an "unanswered" word: this is the next press).
  bool hold(const krlink::Device& receiver, HeldPress control, std::function<void()> press);
  // Forgets the held press (one already on its way to run included) and the word on an
  // unanswered one: the connection ends.
  void drop();
  // The user read the word that the receiver did not answer.
  void dismiss();

  State state() const { return state_; }
  // The control whose press waits, or whose press was dropped unanswered.
  HeldPress heldPress() const { return control_; }

 private:
  void rulesKnown();
  void unanswered();
  void forget();
  void enter(State state, HeldPress control);

  State state_ = State::Idle;
  HeldPress control_ = HeldPress::None;
  std::function<void()> press_;
  std::function<void()> observer_;
  std::shared_ptr<foundation::Timer> timer_;
  foundation::Observation observation_;
  // Each drop ends the life of what was held, a press already queued to run included.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace session
