#pragma once

#include <functional>
#include <memory>

#include "link/Device.h"
#include "platform/foundation/NotificationCenter.h"

namespace foundation {
class Timer;
}

namespace session {

// A press that a moderated receiver's rules decide (share, preview, file share), made before
// the receiver has told them: right after connecting, until its first heartbeat reply is read,
// the record holds our zeros, which would read as "forbidden" and refuse the press falsely. The
// press is held instead and runs once the rules are known; a later press replaces a held one.
// A press held kSeconds without them is dropped (a receiver silent for that long is shown as not
// answering by then), and so is one whose connection ends. Main thread only.
class ReceiverRulesWait {
 public:
  static constexpr double kSeconds = 11.0;

  ReceiverRulesWait();
  ~ReceiverRulesWait();
  ReceiverRulesWait(const ReceiverRulesWait&) = delete;
  ReceiverRulesWait& operator=(const ReceiverRulesWait&) = delete;

  // True when the receiver's rules are not known yet and `press` is held; false when the
  // caller decides now.
  bool hold(const krlink::Device& receiver, std::function<void()> press);
  // Forgets the held press, and one already on its way to run.
  void drop();

 private:
  void rulesKnown();
  void unanswered();

  std::function<void()> press_;
  std::shared_ptr<foundation::Timer> timer_;
  foundation::Observation observation_;
  // Each drop ends the life of what was held, a press already queued to run included.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace session
