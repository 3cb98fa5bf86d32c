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
  // The output the user had, by name: ids are the server's own, and a new server numbers its
  // devices anew.
  std::string userOutput;
  uint64_t wanted = 0;              // the set-up asked for last; 0 once cleaned up
  uint64_t tries = 0;               // the run of tries under way; an older one stops
  std::shared_ptr<void> lossWatch;  // held while a set-up is wanted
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
    if (!worker->lossWatch) {
      worker->lossWatch = sys::onSoundServerLoss([weak = std::weak_ptr<Worker>(worker)] {
        if (auto w = weak.lock()) lost(w);
      });
    }
    attempt(worker, generation, ++worker->tries);
  });
}

void ShareSound::lost(const std::shared_ptr<Worker>& worker) {
  if (!worker->wanted) return;
  // The device and the switch to it went with the server; the next one gets them anew, and
  // the share waits for it meanwhile.
  worker->deviceMade = false;
  worker->outputSwitched = false;
  worker->savedOutput = 0;
  attempt(worker, worker->wanted, ++worker->tries);
}

void ShareSound::attempt(const std::shared_ptr<Worker>& worker, uint64_t generation,
                         uint64_t tries) {
  // Cleaned up, or a newer set-up or a lost server started tries of their own.
  if (worker->wanted != generation || worker->tries != tries) return;
  Outcome outcome;
  // Asked first: a server that has just answered again after a request it left unanswered may
  // still refuse the requests that come before its answer is seen, which must not read as a
  // server that answers but has no device to give (that would stop the retries, and the page
  // would show the sound on while none goes).
  const bool answering = worker->outputSwitched || sys::sound_server_answers();
  // Nothing is asked of a server that does not answer.
  uint32_t before = 0;
  if (answering && !worker->outputSwitched) {
    // Read before the device is made: a server that remembers the device as its default takes
    // it up again as soon as it is there.
    const uint32_t current = sys::get_output_device_id();
    const std::string name = sys::audioDeviceName(current);
    if (worker->userOutput.empty() && name != worker->device) worker->userOutput = name;
    // On a new server the user's output is found by its name: a server numbers its devices
    // itself.
    if (!worker->userOutput.empty() && name != worker->userOutput) {
      before = sys::audioDeviceIdByName(worker->userOutput.c_str());
    }
    // Never this program's own device as the output to give back.
    if (before == 0 && name != worker->device) before = current;
    outcome.outputBefore = before;
  }
  // The device must exist before the output is switched to it, and before the cast's audio
  // stream records it (its recording is queued behind this). One made before may have gone with
  // a server killed while the set-up ran: a new server has none.
  if (answering && !worker->outputSwitched &&
      (!worker->deviceMade || !sys::audio_device_exists(worker->device.c_str()))) {
    worker->deviceMade = sys::create_virtual_output_device(worker->device.c_str());
  }
  if (answering && !worker->outputSwitched) {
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
  sys::soundServerQueue().asyncAfter(
      foundation::seconds(kRetrySeconds),
      [worker, generation, tries] { attempt(worker, generation, tries); });
}

void ShareSound::restore() {
  ++generation_;
  last_ = Outcome{};
  if (!asked_) return;
  asked_ = false;
  sys::soundServerQueue().async([worker = worker_] {
    worker->wanted = 0;
    worker->lossWatch.reset();
    worker->userOutput.clear();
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
