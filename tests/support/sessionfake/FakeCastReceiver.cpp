/*
 * Plays the receiver in a cast session: it takes control requests, records them, answers them as
 * scripted, and counts what reaches the other ports. Control bytes go from onControlData, which
 * cuts them into requests, to handle, which picks the body, and on to reply, which decides how the
 * text is sent. Audio packets are read by a thread of their own. The script settings and the
 * records share mutex_, which is not recursive, so methods that lock it are called with it
 * released. Callbacks are set before the servers start, and stop() ends the audio thread before
 * its sockets are closed.
 */
#include "support/sessionfake/FakeCastReceiver.h"

#include "support/sessionfake/BplistWriter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace fakecast {

// Looks at the first stream only; a missing body, list or type gives -1, which matches neither the
// audio (96) nor the video (110) checks.
int64_t Request::streamType() const {
  if (!plist) return -1;
  const BValue* streams = plist->get("streams");
  if (!streams || streams->items.empty()) return -1;
  const BValue* type = streams->items[0].get("type");
  return type ? type->i : -1;
}

// The servers are built from address_, as the parameter has been moved from by then. address_ and
// ports_ must therefore stay declared before them.
FakeCastReceiver::FakeCastReceiver(std::string address, Ports ports)
    : address_(std::move(address)),
      ports_(ports),
      control_(address_, ports.control),
      remote_(address_, ports.remote) {}

FakeCastReceiver::~FakeCastReceiver() { stop(); }

// On failure, whatever was already opened stays open until stop(), which the destructor also
// calls.
bool FakeCastReceiver::start() {
  control_.onData([this](int client, const std::string& bytes) { onControlData(client, bytes); });
  control_.onClose([this](int) {
    std::lock_guard lock(mutex_);
    ++controlClosed_;
  });
  remote_.onClose([this](int) {
    std::lock_guard lock(mutex_);
    ++remoteClosed_;
  });
  if (!control_.start() || !remote_.start()) return false;
  video_ = fakevideo::VideoSink::listen(address_, ports_.video);
  if (!video_) return false;

  audioFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The port is left at 0, so the system picks a free one and getsockname tells which.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
  if (audioFd_ < 0 || ::bind(audioFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return false;
  socklen_t len = sizeof sa;
  getsockname(audioFd_, reinterpret_cast<sockaddr*>(&sa), &len);
  audioPort_ = ntohs(sa.sin_port);
  // Must exist before the thread starts, because audioLoop polls it from its first round.
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  audioThread_ = std::thread([this] { audioLoop(); });
  return true;
}

void FakeCastReceiver::stop() {
  if (audioThread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    // Joined before the descriptors are closed, since the loop still polls and reads them until it
    // returns. Setting them to -1 afterwards keeps a second stop() from closing them again.
    audioThread_.join();
  }
  if (audioFd_ >= 0) ::close(audioFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  audioFd_ = wakeFd_ = -1;
  control_.stop();
  remote_.stop();
  video_.reset();
}

void FakeCastReceiver::audioLoop() {
  // Larger than any UDP payload, so no packet is cut short.
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    pollfd fds[2] = {{audioFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the audio socket, so a stop wins even while packets keep coming; those still
    // queued are not counted.
    if (fds[1].revents) return;
    ssize_t n = ::recv(audioFd_, buffer.data(), buffer.size(), 0);
    if (n <= 0) continue;
    std::lock_guard lock(mutex_);
    ++rtpCount_;
    rtpBytes_ += uint64_t(n);
    // The counters above grow in either case, so with keeping turned off rtpCount_ runs ahead of
    // rtp_.size().
    if (keepRtp_) rtp_.emplace_back(buffer.begin(), buffer.begin() + n);
  }
}

void FakeCastReceiver::setOptionsBody(std::string body) {
  std::lock_guard lock(mutex_);
  optionsBody_ = std::move(body);
}
void FakeCastReceiver::setSilent(bool silent) {
  if (silent) {
    std::lock_guard lock(mutex_);
    silent_ = true;
    return;
  }
  // What was held goes first: the receiver stays silent (holding) until none is left.
  for (;;) {
    std::vector<HeldReply> held;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock but sent without it, because reply() locks mutex_ itself. A
      // request handled in the meantime is still held and goes out in the next round; silent_ is
      // cleared only under the lock that found the list empty, so no newer reply can slip ahead of
      // a held one.
      held.swap(heldWhileSilent_);
      if (held.empty()) {
        silent_ = false;
        return;
      }
    }
    for (auto& r : held) reply(r.client, r.cseq, r.body);
  }
}

void FakeCastReceiver::setHoldRepliesWhileSilent(bool hold) {
  std::lock_guard lock(mutex_);
  holdWhileSilent_ = hold;
}

void FakeCastReceiver::setAnswerOptions(bool answer) {
  std::lock_guard lock(mutex_);
  answerOptions_ = answer;
}
void FakeCastReceiver::setAudioRepliesWithoutStreams(int n) {
  std::lock_guard lock(mutex_);
  audioWithoutStreams_ = n;
}
// Changes only the number written in the reply; the audio socket stays on audioPort().
void FakeCastReceiver::setAnnouncedAudioPort(int64_t port) {
  std::lock_guard lock(mutex_);
  announcedAudioPort_ = port;
}
void FakeCastReceiver::setAudioReplyAsJson(bool json) {
  std::lock_guard lock(mutex_);
  audioJson_ = json;
}
void FakeCastReceiver::setAudioReplyAsBinaryPlist(bool binary) {
  std::lock_guard lock(mutex_);
  audioBinary_ = binary;
}
// Replaces any bodies from an earlier call that have not been used yet.
void FakeCastReceiver::setAudioReplyBodies(std::vector<std::string> bodies) {
  std::lock_guard lock(mutex_);
  audioBodies_ = std::move(bodies);
}
void FakeCastReceiver::setSplitReplies(bool split) {
  std::lock_guard lock(mutex_);
  split_ = split;
}
void FakeCastReceiver::setCoalesceReplies(int n) {
  std::lock_guard lock(mutex_);
  coalesce_ = n;
}
// Goes straight to the connections, past the silent, split and coalesce settings.
void FakeCastReceiver::sendControlRaw(const std::string& bytes) { control_.broadcast(bytes); }
void FakeCastReceiver::setRefuseVideoSetups(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseVideoSetups_ = refuse;
}

void FakeCastReceiver::closeControl() { control_.closeAll(); }
void FakeCastReceiver::closeRemote() { remote_.closeAll(); }

int FakeCastReceiver::remoteClosed() const {
  std::lock_guard lock(mutex_);
  return remoteClosed_;
}
int FakeCastReceiver::controlClosed() const {
  std::lock_guard lock(mutex_);
  return controlClosed_;
}

std::vector<Request> FakeCastReceiver::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeCastReceiver::methods() const {
  std::vector<std::string> out;
  // requests() locks and returns a copy, so this method must not hold mutex_ itself.
  for (const auto& r : requests()) {
    std::string m = r.method;
    // Any SETUP whose type is not 96 is listed as video, including one with no readable type.
    if (m == "SETUP") m += r.streamType() == 96 ? " audio" : " video";
    out.push_back(m);
  }
  return out;
}

// Compares with the names methods() gives, so "SETUP audio" can match but plain "SETUP" never
// does.
size_t FakeCastReceiver::count(const std::string& method) const {
  size_t n = 0;
  for (const auto& m : methods()) n += m == method;
  return n;
}

std::vector<std::vector<uint8_t>> FakeCastReceiver::rtpPackets() const {
  std::lock_guard lock(mutex_);
  return rtp_;
}

size_t FakeCastReceiver::rtpPacketCount() const {
  std::lock_guard lock(mutex_);
  return rtpCount_;
}

uint64_t FakeCastReceiver::rtpByteCount() const {
  std::lock_guard lock(mutex_);
  return rtpBytes_;
}

void FakeCastReceiver::setKeepRtpPackets(bool keep) {
  std::lock_guard lock(mutex_);
  keepRtp_ = keep;
}

// The index counts kept packets: with five kept, 3 returns the last two, and 5 or more returns
// nothing.
std::vector<std::vector<uint8_t>> FakeCastReceiver::rtpPacketsFrom(size_t from) const {
  std::lock_guard lock(mutex_);
  if (from >= rtp_.size()) return {};
  return {rtp_.begin() + long(from), rtp_.end()};
}

// Request layout:
//   "<METHOD> <url> RTSP/1.0\r\n" { "<Name>: <value>\r\n" } "\r\n" <Content-Length bytes>
void FakeCastReceiver::onControlData(int client, const std::string& bytes) {
  std::vector<Request> complete;
  {
    std::lock_guard lock(mutex_);
    // A call may bring part of a request or several at once, so each client's unread bytes wait
    // here between calls.
    std::string& buffer = buffers_[client];
    buffer += bytes;
    for (;;) {
      size_t end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) break;
      Request r;
      // Keeps the line end of the last header but not the blank line, so every header line ends in
      // "\r\n" and the search below always finds one.
      std::string head = buffer.substr(0, end + 2);
      size_t eol = head.find("\r\n");
      std::string line = head.substr(0, eol);
      // The URL is what lies between the first and the last space; with a single space it stays
      // empty.
      size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
      r.method = line.substr(0, sp1);
      if (sp1 != std::string::npos && sp2 > sp1) r.url = line.substr(sp1 + 1, sp2 - sp1 - 1);
      for (size_t at = eol + 2; at < head.size();) {
        size_t next = head.find("\r\n", at);
        std::string h = head.substr(at, next - at);
        size_t colon = h.find(": ");
        if (colon != std::string::npos) r.headers[h.substr(0, colon)] = h.substr(colon + 2);
        at = next + 2;
      }
      size_t length = 0;
      if (r.headers.count("Content-Length"))
        length = size_t(std::strtoul(r.headers["Content-Length"].c_str(), nullptr, 10));
      // The body has not fully arrived: the buffer is left untouched and the header is parsed
      // again with the next bytes. With end at 60 and a length of 40, 104 bytes are needed.
      if (buffer.size() < end + 4 + length) break;
      r.body.assign(buffer.begin() + long(end + 4), buffer.begin() + long(end + 4 + length));
      buffer.erase(0, end + 4 + length);
      if (r.headers.count("CSeq")) r.cseq = std::atoi(r.headers["CSeq"].c_str());
      if (!r.body.empty()) r.plist = readBplist(r.body);
      r.videoConnectionsSeen = video_->connectionsAccepted();
      r.remoteConnectionsSeen = remote_.acceptedCount();
      r.rtpPacketsSeen = int(rtpCount_);
      // Recorded before it is handled, so refused and unanswered requests show up in requests()
      // too.
      requests_.push_back(r);
      complete.push_back(std::move(r));
    }
  }
  // Handled after the lock is released, because handle() and reply() take it again.
  for (auto& r : complete) handle(client, std::move(r));
}

void FakeCastReceiver::handle(int client, Request r) {
  std::string body;
  bool answer = true;
  bool refuse = false;
  {
    std::lock_guard lock(mutex_);
    refuse = refuseVideoSetups_ && r.method == "SETUP" && r.streamType() == 110;
  }
  if (refuse) {
    // Called without mutex_, which the close callback set in start() locks.
    control_.close(client);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (r.method == "OPTIONS") {
      answer = answerOptions_;
      body = optionsBody_;
    } else if (r.method == "SETUP" && r.streamType() == 96 && !audioBodies_.empty()) {
      body = std::move(audioBodies_.front());
      audioBodies_.erase(audioBodies_.begin());
    } else if (r.method == "SETUP" && r.streamType() == 96) {
      const bool withStreams = audioWithoutStreams_ <= 0;
      if (!withStreams) --audioWithoutStreams_;
      const int64_t port = announcedAudioPort_.value_or(audioPort_);
      // Binary wins over JSON when both are set; XML is used when neither is.
      if (audioBinary_) {
        std::vector<BEntry> root;
        if (withStreams)
          root.push_back(
              BEntry{"streams", bArray({bDict({{"type", bInt(96)}, {"dataPort", bInt(port)}})})});
        else
          root.push_back(BEntry{"status", bInt(0)});
        auto bytes = writeBplist(bDict(std::move(root)));
        body.assign(bytes.begin(), bytes.end());
      } else if (audioJson_) {
        body = withStreams
                   ? "{\"streams\":[{\"type\":96,\"dataPort\":" + std::to_string(port) + "}]}"
                   : "{\"status\":0}";
      } else {
        body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
        if (withStreams)
          body +=
              "<key>streams</key><array><dict><key>type</key><integer>96</integer>"
              "<key>dataPort</key><integer>" +
              std::to_string(port) + "</integer></dict></array>";
        body += "</dict></plist>";
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    // The body is already chosen here, so a reply lost to silence still uses up its place in the
    // script. An OPTIONS left unanswered by the script is not held either.
    if (silent_ && answer && holdWhileSilent_) heldWhileSilent_.push_back({client, r.cseq, body});
    if (silent_) answer = false;
  }
  if (answer) reply(client, r.cseq, body);
}

// Reply layout:
//   "RTSP/1.0 200 OK\r\n" "CSeq: <n>\r\n" ["Content-Length: <n>\r\n"] "\r\n" <body>
void FakeCastReceiver::reply(int client, int cseq, const std::string& body) {
  std::string text = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Server: FakeReceiver\r\n\r\n" + body;
  std::lock_guard lock(mutex_);
  // Takes precedence over splitting. With 3, two replies only add to held_, and the third sends
  // all of them in one write.
  if (coalesce_ > 0) {
    held_ += text;
    if (++heldCount_ >= coalesce_) {
      control_.send(client, std::move(held_));
      held_.clear();
      heldCount_ = 0;
    }
    return;
  }
  if (split_) {
    // Cut inside the header, at the blank line and inside the body; the pieces of one reply
    // never overtake those of the reply before it.
    using namespace std::chrono;
    const auto now = steady_clock::now();
    // Starts now, or 1 ms after the time reserved by the reply before, whichever is later. If that
    // time is 40 ms away, the pieces go out after 41, 56, 71 and 86 ms.
    auto due = std::max(now, splitDue_ + milliseconds(1));
    size_t cuts[] = {7, text.find("\r\n\r\n") + 2, text.size() - body.size() / 2, text.size()};
    size_t at = 0;
    for (size_t cut : cuts) {
      // Skips cuts that would give an empty piece: without a body the third cut already is the end
      // of the text, leaving three pieces.
      if (cut <= at || cut > text.size()) continue;
      control_.send(client, text.substr(at, cut - at), duration_cast<milliseconds>(due - now));
      at = cut;
      due += milliseconds(15);
    }
    splitDue_ = due;
    return;
  }
  control_.send(client, std::move(text));
}

}  // namespace fakecast
