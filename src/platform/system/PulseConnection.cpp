/*
 * Sends requests to the sound server and waits for each reply on the calling thread, with a plain
 * libpulse main loop and no thread of its own. Each request hands libpulse a callback that fills
 * an answer on the caller's stack, and wait() turns the loop through runUntil() until that answer
 * is marked done, the connection fails or the limit passes. Callbacks therefore run only while one
 * of these methods turns the loop. connect() has to succeed before requests can, and one
 * unanswered request makes the later ones on the same object fail.
 */
#include "platform/system/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace sys {

PulseConnection::PulseConnection(const char* clientName, std::chrono::milliseconds replyLimit,
                                 bool mayStartServer)
    : replyLimit_(replyLimit), mayStartServer_(mayStartServer), loop_(pa_mainloop_new()) {
  // Without a loop the context stays null, which is what the methods test before using either.
  if (loop_) context_ = pa_context_new(pa_mainloop_get_api(loop_), clientName);
}

// The context goes first because it still uses the loop's API while it disconnects.
PulseConnection::~PulseConnection() {
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_mainloop_free(loop_);
}

bool PulseConnection::connect() {
  if (!context_ || pa_context_connect(context_, nullptr,
                                      mayStartServer_ ? PA_CONTEXT_NOFLAGS : PA_CONTEXT_NOAUTOSPAWN,
                                      nullptr) < 0) {
    return false;
  }
  // The wait ends on failure as well as on success, so the state is read once more to tell a ready
  // connection from a refused one.
  connected_ = runUntil([&] {
                 const auto state = pa_context_get_state(context_);
                 return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
               }) &&
               pa_context_get_state(context_) == PA_CONTEXT_READY;
  return connected_;
}

template <typename Done>
bool PulseConnection::runUntil(Done done) {
  if (unanswered_) return false;  // nothing more is asked of a server that left one unanswered
  const auto deadline = std::chrono::steady_clock::now() + replyLimit_;
  // The answer is checked before the clock, so one that arrives in the last poll still counts.
  while (!done()) {
    // A connection that ended is a failure but not an unanswered request, so unanswered_ stays as
    // it was.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      unanswered_ = true;
      return false;
    }
    // The timeout is an int in microseconds, so one poll waits at most about 2147 seconds; a
    // longer limit is reached over several rounds.
    const int timeout = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
    if (pa_mainloop_prepare(loop_, timeout) < 0 || pa_mainloop_poll(loop_) < 0 ||
        pa_mainloop_dispatch(loop_) < 0) {
      return false;
    }
  }
  return true;
}

// Takes over the operation and releases it on each path. A null operation means libpulse could not
// make the request. An answer counts only if the connection is still ready afterwards.
template <typename Done>
bool PulseConnection::wait(pa_operation* op, Done done) {
  if (!op) return false;
  const bool finished = runUntil(done);
  // An answer that comes after all must not reach the caller's answer, which is gone by then.
  if (!finished) pa_operation_cancel(op);
  pa_operation_unref(op);
  return finished && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// unanswered_ is not cleared here, so even after this returns true the requests on this object go
// on failing; a caller that wants to ask again needs a new connection.
bool PulseConnection::answersAgain() {
  if (!context_ || !unanswered_) return true;
  // Whatever has come in since, without waiting.
  while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
  }
  const auto state = pa_context_get_state(context_);
  if (!PA_CONTEXT_IS_GOOD(state)) return true;
  if (state != PA_CONTEXT_READY) return false;  // its start is still unanswered
  if (!connected_) return true;                 // it has answered the start at last
  // One small request, answered in turn after the one left unanswered.
  if (!askedAgain_) {
    // Set before asking, so repeated calls send a single question and afterwards only look for its
    // answer.
    askedAgain_ = true;
    if (auto* op = pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info*, void* self) {
              static_cast<PulseConnection*>(self)->answeredAgain_ = true;
            },
            this)) {
      // This drops only our reference. The request stays pending, and its callback may set
      // answeredAgain_ during a later call.
      pa_operation_unref(op);
    }
    // Turning the loop sends the question out and picks up a reply that is already there.
    while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
    }
  }
  return answeredAgain_;
}

namespace {

// The pair holds whether the server replied and whether it agreed. Both start false, so a request
// that gets no reply reads as failed.
void onSuccess(pa_context*, int ok, void* data) {
  auto* result = static_cast<std::pair<bool, bool>*>(data);
  result->first = true;
  result->second = ok != 0;
}

template <typename Item>
struct ListAnswer {
  bool done = false;
  bool failed = false;
  std::vector<Item> items;
};

// The itemOf() overloads must stand before collect(): libpulse's types live in the global
// namespace, so argument-dependent lookup would not find them here later. They copy the strings,
// which libpulse keeps only for the length of the callback.
PulseConnection::Sink itemOf(const pa_sink_info& info) {
  return {info.index, info.name ? info.name : ""};
}

PulseConnection::Module itemOf(const pa_module_info& info) {
  return {info.index, info.name ? info.name : "", info.argument ? info.argument : ""};
}

// A list request's callback: one call per item, then one that ends the list.
template <typename Item, typename Info>
void collect(pa_context*, const Info* info, int eol, void* data) {
  auto* a = static_cast<ListAnswer<Item>*>(data);
  // eol is 0 for an item, positive at the end of the list and negative on an error. Two sinks thus
  // make three calls, with 0, 0 and 1.
  if (eol) {
    a->failed = eol < 0;
    a->done = true;
  } else if (info) {
    a->items.push_back(itemOf(*info));
  }
}

}  // namespace

std::optional<std::vector<PulseConnection::Sink>> PulseConnection::sinks() {
  if (!context_) return std::nullopt;
  ListAnswer<Sink> answer;
  auto* op = pa_context_get_sink_info_list(context_, collect<Sink, pa_sink_info>, &answer);
  if (!wait(op, [&] { return answer.done; }) || answer.failed) return std::nullopt;
  return std::move(answer.items);
}

std::optional<std::vector<PulseConnection::Module>> PulseConnection::modules() {
  if (!context_) return std::nullopt;
  ListAnswer<Module> answer;
  auto* op = pa_context_get_module_info_list(context_, collect<Module, pa_module_info>, &answer);
  if (!wait(op, [&] { return answer.done; }) || answer.failed) return std::nullopt;
  return std::move(answer.items);
}

std::optional<std::string> PulseConnection::moduleArgument(uint32_t index) {
  if (!context_) return std::nullopt;
  struct Answer {
    bool done = false;
    std::optional<std::string> argument;
  } answer;
  auto* op = pa_context_get_module_info(
      context_, index,
      [](pa_context*, const pa_module_info* info, int eol, void* data) {
        auto* a = static_cast<Answer*>(data);
        // An unknown index ends the list with an error and no item, so the argument stays unset
        // and the result is none. A module loaded without an argument gives an empty string
        // instead.
        if (eol) {
          a->done = true;
        } else if (info) {
          a->argument = info->argument ? info->argument : "";
        }
      },
      &answer);
  if (!wait(op, [&] { return answer.done; })) return std::nullopt;
  return answer.argument;
}

std::optional<std::string> PulseConnection::defaultSink() {
  if (!context_) return std::nullopt;
  struct Answer {
    bool done = false;
    std::string name;
  } answer;
  auto* op = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* a = static_cast<Answer*>(data);
        if (info && info->default_sink_name) a->name = info->default_sink_name;
        a->done = true;
      },
      &answer);
  // None means the question failed, while an empty name means the server answered without naming a
  // sink.
  if (!wait(op, [&] { return answer.done; })) return std::nullopt;
  return answer.name;
}

bool PulseConnection::setDefaultSink(const std::string& name) {
  if (!context_) return false;
  std::pair<bool, bool> result;
  auto* op = pa_context_set_default_sink(context_, name.c_str(), onSuccess, &result);
  // The second value has meaning only once the wait has succeeded, hence the order.
  return wait(op, [&] { return result.first; }) && result.second;
}

std::optional<uint32_t> PulseConnection::loadModule(const std::string& name,
                                                    const std::string& argument) {
  if (!context_) return std::nullopt;
  struct Answer {
    bool done = false;
    // The server reports a failed load with this same index, so starting from it makes a missing
    // answer and a refusal look alike.
    uint32_t index = PA_INVALID_INDEX;
  } answer;
  auto* op = pa_context_load_module(
      context_, name.c_str(), argument.c_str(),
      [](pa_context*, uint32_t index, void* data) {
        auto* a = static_cast<Answer*>(data);
        a->index = index;
        a->done = true;
      },
      &answer);
  if (!wait(op, [&] { return answer.done; }) || answer.index == PA_INVALID_INDEX) {
    return std::nullopt;
  }
  return answer.index;
}

bool PulseConnection::unloadModule(uint32_t index) {
  if (!context_) return false;
  std::pair<bool, bool> result;
  auto* op = pa_context_unload_module(context_, index, onSuccess, &result);
  return wait(op, [&] { return result.first; }) && result.second;
}

}  // namespace sys
