#include "session/ShareSound.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/system/AudioOutputDevices.h"

namespace session {

// What the set-ups did on the sound server; only its queue touches it.
struct ShareSound::Worker {
  Worker(std::string device, std::function<void(uint64_t, const Outcome&)> post)
      : device(std::move(device)), post(std::move(post)) {}
  const std::string device;
  // Hands an outcome to the main queue (to a ShareSound that is still there).
  const std::function<void(uint64_t, const Outcome&)> post;
  bool deviceMade = false;
  bool outputSwitched = false;
  uint32_t savedOutput = 0;
  uint64_t wanted = 0;  // the set-up asked for last; 0 once cleaned up
};

ShareSound::ShareSound(std::string device, std::function<void(const Outcome&)> report)
    : worker_(std::make_shared<Worker>(
          std::move(device),
          [this, life = std::weak_ptr<int>(life_)](uint64_t generation, const Outcome& outcome) {
            foundation::DispatchQueue::main().async([this, life, generation, outcome] {
              if (life.lock()) reported(generation, outcome);
            });
          })),
      report_(std::move(report)) {}

// What is still changed is put back by the owner's restore(); the queue's work never reaches
// this object once it has gone.
ShareSound::~ShareSound() = default;

void ShareSound::setUp() {
  const uint64_t generation = ++generation_;
  asked_ = true;
  last_.state = ShareSoundState::SettingUp;
  sys::soundServerQueue().async([worker = worker_, generation] {
    worker->wanted = generation;
    attempt(worker, generation);
  });
}

void ShareSound::attempt(const std::shared_ptr<Worker>& worker, uint64_t generation) {
  if (worker->wanted != generation) return;  // cleaned up, or a newer set-up took over
  Outcome outcome;
  // Asked first: a server that has just answered again after a request it left unanswered may
  // still refuse the requests that come before its answer is seen, which must not read as a
  // server that answers but has no device to give (that would stop the retries, and the page
  // would show the sound on while none goes).
  const bool answering = worker->outputSwitched || sys::sound_server_answers();
  // The device must exist before the output is switched to it, and before the cast's audio
  // stream records it (its recording is queued behind this).
  // Nothing is asked of a server that does not answer.
  if (answering && !worker->deviceMade) {
    worker->deviceMade = sys::create_virtual_output_device(worker->device.c_str());
  }
  if (answering && !worker->outputSwitched) {
    const uint32_t before = sys::get_output_device_id();
    outcome.outputBefore = before;
    if (uint32_t target = sys::audioDeviceIdByName(worker->device.c_str())) {
      sys::set_output_device_id(target);
      if (sys::get_output_device_id() == target) {
        worker->outputSwitched = true;
        worker->savedOutput = before;
      }
    }
  }
  outcome.deviceMade = worker->deviceMade;
  outcome.outputSwitched = worker->outputSwitched;
  outcome.savedOutput = worker->savedOutput;
  if (worker->outputSwitched) {
    outcome.state = ShareSoundState::Ready;
  } else if (answering && sys::sound_server_answers()) {
    // It answered before and after: it has no device to give.
    outcome.state = ShareSoundState::NoDevice;
  } else {
    outcome.state = ShareSoundState::WaitingForServer;
  }
  worker->post(generation, outcome);
  if (outcome.state != ShareSoundState::WaitingForServer) return;
  // A server that left a request unanswered is not asked again until it has answered after
  // all, so each try costs nothing until then.
  sys::soundServerQueue().asyncAfter(foundation::seconds(kRetrySeconds),
                                     [worker, generation] { attempt(worker, generation); });
}

void ShareSound::restore() {
  ++generation_;
  last_ = Outcome{};
  if (!asked_) return;
  asked_ = false;
  sys::soundServerQueue().async([worker = worker_] {
    worker->wanted = 0;
    if (worker->outputSwitched) {
      sys::set_output_device_id(worker->savedOutput);
      worker->outputSwitched = false;
    }
    if (worker->deviceMade) {
      sys::remove_virtual_output_device(worker->device.c_str());
      worker->deviceMade = false;
    }
  });
}

void ShareSound::reported(uint64_t generation, const Outcome& outcome) {
  if (generation != generation_ || outcome == last_) return;
  if (outcome.state == ShareSoundState::WaitingForServer &&
      last_.state != ShareSoundState::WaitingForServer) {
    KLOG_WARN("sharing: the sound server does not answer; the share goes on without sound");
  } else if (outcome.state == ShareSoundState::Ready &&
             last_.state == ShareSoundState::WaitingForServer) {
    KLOG_INFO("sharing: the sound server answers again; the share's sound is set up");
  }
  last_ = outcome;
  if (report_) report_(outcome);
}

}  // namespace session
