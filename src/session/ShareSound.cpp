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
  uint64_t wanted = 0;   // the set-up asked for last; 0 once cleaned up
  uint64_t tries = 0;    // the run of tries under way; an older one stops
  bool stalled = false;  // the server stopped answering after the switch: nothing plays
  std::shared_ptr<void> serverWatch;  // held while a set-up is wanted

  // What the set-up has done, in `state`.
  Outcome outcome(ShareSoundState state) const {
    Outcome o;
    o.state = state;
    o.deviceMade = deviceMade;
    o.outputSwitched = outputSwitched;
    o.savedOutput = savedOutput;
    return o;
  }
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
    attempt(worker, generation, ++worker->tries);
  });
}

void ShareSound::serverChanged(const std::shared_ptr<Worker>& worker,
                               sys::SoundServerChange change) {
  if (!worker->wanted) return;
  switch (change) {
    case sys::SoundServerChange::WentAway:
      // The device and the switch to it went with the server; the next one gets them anew,
      // and the share waits for it meanwhile.
      worker->deviceMade = false;
      worker->outputSwitched = false;
      worker->savedOutput = 0;
      worker->stalled = false;
      {
        // The old server's number for the user's output names nothing, or another device, on
        // the next one: none is given back until the set-up has read it there.
        Outcome gone = worker->outcome(ShareSoundState::WaitingForServer);
        gone.outputBefore = 0;
        worker->post(worker->wanted, gone);
      }
      attempt(worker, worker->wanted, ++worker->tries);
      return;
    // A stopped server keeps the device and the switch; only the sound waits while it is.
    case sys::SoundServerChange::StoppedAnswering: worker->stalled = true; break;
    case sys::SoundServerChange::AnswersAgain: worker->stalled = false; break;
  }
  if (!worker->outputSwitched) return;  // the set-up's own tries say how far it is
  worker->post(worker->wanted, worker->outcome(worker->stalled ? ShareSoundState::WaitingForServer
                                                               : ShareSoundState::Ready));
}

void ShareSound::attempt(const std::shared_ptr<Worker>& worker, uint64_t generation,
                         uint64_t tries) {
  // Cleaned up, or a newer set-up or a lost server started tries of their own.
  if (worker->wanted != generation || worker->tries != tries) return;
  // Asked first: a server that has just answered again after a request it left unanswered may
  // still refuse the requests that come before its answer is seen, which must not read as a
  // server that answers but has no device to give (that would stop the retries, and the page
  // would show the sound on while none goes).
  const sys::SoundServerStanding server =
      worker->outputSwitched ? sys::SoundServerStanding::Answers : sys::sound_server_standing();
  const bool answering = server == sys::SoundServerStanding::Answers;
  // Watched before anything is made on it, so that its going away is seen; none is watched
  // while no server is there at all.
  if (server != sys::SoundServerStanding::None && !worker->serverWatch) {
    worker->serverWatch =
        sys::watchSoundServer([weak = std::weak_ptr<Worker>(worker)](sys::SoundServerChange c) {
          if (auto w = weak.lock()) serverChanged(w, c);
        });
  }
  // Nothing is asked of a server that does not answer.
  uint32_t before = 0;
  std::optional<uint32_t> outputBefore;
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
    outputBefore = before;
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
  Outcome outcome = worker->outcome(ShareSoundState::WaitingForServer);
  outcome.outputBefore = outputBefore;
  if (worker->outputSwitched) {
    outcome.state = worker->stalled ? ShareSoundState::WaitingForServer : ShareSoundState::Ready;
  } else if (server == sys::SoundServerStanding::None) {
    outcome.state = ShareSoundState::NoServer;
  } else if (answering && sys::sound_server_answers()) {
    // It answered before and after: it has no device to give.
    outcome.state = ShareSoundState::NoDevice;
  }
  worker->post(generation, outcome);
  if (outcome.state != ShareSoundState::WaitingForServer &&
      outcome.state != ShareSoundState::NoServer) {
    return;
  }
  // A server that left a request unanswered is not asked again until it has answered after
  // all, and where none is there only its socket is looked for, so each try costs nothing
  // until then.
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
    worker->serverWatch.reset();
    worker->stalled = false;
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
  if (outcome.state == ShareSoundState::NoServer && last_.state != ShareSoundState::NoServer) {
    KLOG_WARN("sharing: no sound server runs; the share goes on without this computer's sound");
  } else if (outcome.state == ShareSoundState::WaitingForServer &&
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
