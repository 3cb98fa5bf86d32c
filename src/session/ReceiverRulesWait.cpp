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

ReceiverRulesWait::~ReceiverRulesWait() { drop(); }

bool ReceiverRulesWait::hold(const krlink::Device& receiver, std::function<void()> press) {
  if (!receiver.stateAwaited) return false;
  if (!press_) KLOG_INFO("the press waits for the receiver's moderator rules");
  press_ = std::move(press);
  if (timer_) timer_->invalidate();
  std::weak_ptr<int> life = life_;
  timer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                       foundation::seconds(kSeconds), false, [this, life] {
                                         if (life.lock()) unanswered();
                                       });
  return true;
}

void ReceiverRulesWait::unanswered() {
  KLOG_INFO("the receiver told no moderator rules within %.0f s: the press is dropped", kSeconds);
  drop();
}

void ReceiverRulesWait::drop() {
  press_ = nullptr;
  if (timer_) timer_->invalidate();
  timer_.reset();
  life_ = std::make_shared<int>(0);
}

// Posted from the channel's reading of the reply: the press runs on the next turn, as the
// receiver's other messages are handled, with every rule of that reply stored.
void ReceiverRulesWait::rulesKnown() {
  if (!press_) return;
  auto press = std::move(press_);
  press_ = nullptr;
  if (timer_) timer_->invalidate();
  timer_.reset();
  KLOG_INFO("the receiver's moderator rules are known: the press goes on");
  std::weak_ptr<int> life = life_;
  foundation::DispatchQueue::main().async([life, press = std::move(press)] {
    if (life.lock()) press();
  });
}

}  // namespace session
