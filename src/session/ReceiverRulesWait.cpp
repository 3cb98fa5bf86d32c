#include "session/ReceiverRulesWait.h"

#include "link/channel/ConnectManage.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"

namespace session {

ReceiverRulesWait::ReceiverRulesWait() {
  observation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      krlink::ConnectManage::kStateKnownNotification, [this](const auto&) { rulesKnown(); });
}

ReceiverRulesWait::~ReceiverRulesWait() {
  observer_ = nullptr;
  forget();
}

bool ReceiverRulesWait::hold(const krlink::Device& receiver, HeldPress control,
                             std::function<void()> press) {
  if (!receiver.stateAwaited) {
    if (state_ == State::Unanswered) enter(State::Idle, HeldPress::None);
    return false;
  }
  // The wait's time runs from its first press: it measures the receiver's silence, which a
  // second press does not shorten.
  if (state_ != State::Waiting) {
    KLOG_INFO("the press waits for the receiver's moderator rules");
    std::weak_ptr<int> life = life_;
    timer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                         foundation::seconds(kSeconds), false, [this, life] {
                                           if (life.lock()) unanswered();
                                         });
  }
  press_ = std::move(press);
  enter(State::Waiting, control);
  return true;
}

void ReceiverRulesWait::unanswered() {
  KLOG_INFO("the receiver told no moderator rules within %.0f s: the press is dropped", kSeconds);
  HeldPress control = control_;
  forget();
  enter(State::Unanswered, control);
}

void ReceiverRulesWait::drop() {
  forget();
  enter(State::Idle, HeldPress::None);
}

void ReceiverRulesWait::dismiss() {
  if (state_ == State::Unanswered) enter(State::Idle, HeldPress::None);
}

void ReceiverRulesWait::forget() {
  press_ = nullptr;
  if (timer_) timer_->invalidate();
  timer_.reset();
  life_ = std::make_shared<int>(0);
}

void ReceiverRulesWait::enter(State state, HeldPress control) {
  if (state_ == state && control_ == control) return;
  state_ = state;
  control_ = control;
  if (observer_) observer_();
}

// Posted from the channel's reading of the reply: the press runs on the next turn, as the
// receiver's other messages are handled, with every rule of that reply stored. Rules that come
// after the press was dropped start nothing: the user was told it was dropped.
void ReceiverRulesWait::rulesKnown() {
  if (state_ != State::Waiting) return;
  auto press = std::move(press_);
  press_ = nullptr;
  if (timer_) timer_->invalidate();
  timer_.reset();
  KLOG_INFO("the receiver's moderator rules are known: the press goes on");
  std::weak_ptr<int> life = life_;
  foundation::DispatchQueue::main().async([life, press = std::move(press)] {
    if (life.lock() && press) press();
  });
  enter(State::Idle, HeldPress::None);
}

}  // namespace session
