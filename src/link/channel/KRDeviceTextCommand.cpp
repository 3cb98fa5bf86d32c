/*
 * Turns calls into command texts and hands them to the shared KRGlobalSocket. Plain commands go
 * through fireAndForget, which asks for no answer. checkDevPwd and getServerInfo instead pass a
 * callback, a time-out and a rule that decides when the collected answer is whole. Those two share
 * the socket's one waiting slot, so starting one while another waits ends the earlier one with an
 * error.
 */
#include "link/channel/KRDeviceTextCommand.h"

#include "link/channel/KRCommandText.h"
#include "link/channel/KRGlobalSocket.h"
#include "link/channel/ReplyRules.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PeerText.h"
#include "platform/foundation/UserDefaults.h"

namespace krlink {

namespace ct = channel::commandtext;

namespace {

// An empty text is a builder's sign that there is nothing to send. With no callback, writeData
// leaves a waiting request alone.
void fireAndForget(const std::string& text, int64_t tag = ct::kTagNone) {
  if (text.empty()) return;
  KRGlobalSocket::sharedInstance().writeData(text, 0, tag);
}

}  // namespace

// Arrives together with passed = false, so a caller must look at the error to tell an unclear
// answer from a refused password.
foundation::Error KRDeviceTextCommand::unrecognisedPasswordReply() {
  return foundation::Error{"passwordReply", 1,
                           "the receiver's answer is neither success nor failure"};
}

// A name made up of line breaks alone ends up empty, and the two greetings that use it then send
// nothing.
std::string KRDeviceTextCommand::clientName() {
  std::string name =
      foundation::UserDefaults::standard().stringForKey("KorviaMacClientName").value_or("");
  // The name goes into line-framed commands; a line break in it would end the line early and
  // let the rest of the name pass as a command of its own.
  std::erase_if(name, [](char c) { return c == '\r' || c == '\n'; });
  return name;
}

void KRDeviceTextCommand::sayByeBye() { fireAndForget(ct::sayByeBye(clientName())); }
void KRDeviceTextCommand::sayHello() { fireAndForget(ct::sayHello(clientName())); }

// With no socket the password is neither written nor queued, yet the request still waits and ends
// with the time-out error.
void KRDeviceTextCommand::checkDevPwd(const std::string& password, PasswordCallback callback) {
  KRGlobalSocket::sharedInstance().writeData(
      ct::checkPassword(password), kPasswordTimeout, 0,
      [callback = std::move(callback)](const std::optional<foundation::Error>& error,
                                       const std::optional<std::string>& data, int64_t) {
        if (error) {
          KLOG_WARN("checkDevPwdCb error = %s %d", error->domain.c_str(), error->code);
          if (callback) callback(error, false);
          return;
        }
        std::string reply = data.value_or("");
        switch (channel::passwordReplyOutcome(reply)) {
          case channel::PasswordReply::Failed:
            KLOG_INFO("KRDeviceCmd checkDevPwdCb, read = %s",
                      foundation::logSafeText(reply).c_str());
            if (callback) callback(std::nullopt, false);
            return;
          case channel::PasswordReply::Passed:
            KLOG_INFO("KRDeviceCmd checkDevPwdCb, read = %s",
                      foundation::logSafeText(reply).c_str());
            if (callback) callback(std::nullopt, true);
            return;
          case channel::PasswordReply::Unrecognised:
            KLOG_WARN("KRDeviceCmd checkDevPwdCb, unrecognised answer of %zu bytes", reply.size());
            if (callback) callback(unrecognisedPasswordReply(), false);
            return;
        }
      },
      channel::PasswordAnswerRule());
}

void KRDeviceTextCommand::getServerInfo(ServerInfoCallback callback) {
  KRGlobalSocket::sharedInstance().writeData(
      ct::getServerInfo(), kServerInfoTimeout, 0,
      [callback = std::move(callback)](const std::optional<foundation::Error>& error,
                                       const std::optional<std::string>& data, int64_t) {
        if (error) KLOG_WARN("getServerInfo , error = %s %d ", error->domain.c_str(), error->code);
        // The callback gets either the error or the raw text. Nothing is parsed here, and
        // collecting also stops once the text can't become JSON, so the callback must be ready for
        // a malformed answer.
        if (callback) callback(error, error ? std::nullopt : data);
      },
      channel::JsonAnswerRule());
}

void KRDeviceTextCommand::OpenFile(const std::string& path, const std::string& mime) {
  // A socket exists from the start of dialling, so passing this test doesn't mean the connection
  // is up.
  if (!KRGlobalSocket::getSocket()) return;
  fireAndForget(ct::openFile(path, mime));
}

void KRDeviceTextCommand::TVMirrorStart() { fireAndForget(ct::tvMirrorStart()); }
void KRDeviceTextCommand::TVMirrorStop() { fireAndForget(ct::tvMirrorStop()); }
void KRDeviceTextCommand::TVMirrorStartV2() { fireAndForget(ct::tvMirrorStartV2()); }
void KRDeviceTextCommand::TVMirrorStopV2() { fireAndForget(ct::tvMirrorStopV2()); }
void KRDeviceTextCommand::tvScreenCapStart() { fireAndForget(ct::tvScreenCapStart()); }
void KRDeviceTextCommand::sendKeyMsg(int64_t keyCode) { fireAndForget(ct::keyEvent(keyCode)); }
// The tag is passed on to the socket's write; KRGlobalSocket::didWrite does not act on it.
void KRDeviceTextCommand::clearAnnotation() {
  fireAndForget(ct::clearAnnotation(), ct::kTagClearAnnotation);
}

}  // namespace krlink
