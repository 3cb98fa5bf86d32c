#include "shell/RunningCopyChannel.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProcessInfo.h"

namespace korvia {

namespace {
// How soon a later start tries again to reach a copy that does not listen (yet).
constexpr int kRetryMs = 100;
}  // namespace

std::filesystem::path RunningCopyChannel::defaultPath() {
  return foundation::Paths::runtimeDir() /
         (foundation::ProcessInfo::bundleIdentifier() + ".socket");
}

RunningCopyChannel::RunningCopyChannel(std::filesystem::path socket)
    : server_(std::make_unique<QLocalServer>()) {
  const QString name = QString::fromStdString(socket.string());
  // Only the lock holder gets here, so a socket file that exists was left by a copy that died.
  QLocalServer::removeServer(name);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    KLOG_WARN("running copy: can't listen at %s: %s", socket.c_str(),
              server_->errorString().toStdString().c_str());
    return;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, [this] {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
      QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] {
        while (client->canReadLine()) {
          QByteArray line = client->readLine().trimmed();
          if (line != kActivate) continue;
          KLOG_INFO("running copy: another start asked for the window");
          activate();
          client->write(QByteArray(kDone) + '\n');
          client->flush();
        }
      });
    }
  });
}

RunningCopyChannel::~RunningCopyChannel() {
  if (server_) server_->close();
}

bool RunningCopyChannel::listening() const { return server_ && server_->isListening(); }

void RunningCopyChannel::setActivateHandler(std::function<void()> handler) {
  handler_ = std::move(handler);
  for (; handler_ && pending_ > 0; --pending_) handler_();
}

void RunningCopyChannel::activate() {
  if (handler_) {
    handler_();
  } else {
    ++pending_;
  }
}

RunningCopyRequest::RunningCopyRequest(const std::filesystem::path& socket,
                                       std::function<void()> answered)
    : name_(QString::fromStdString(socket.string())),
      socket_(std::make_unique<QLocalSocket>()),
      retry_(std::make_unique<QTimer>()),
      onAnswer_(std::move(answered)) {
  retry_->setSingleShot(true);
  retry_->setInterval(kRetryMs);
  QObject::connect(retry_.get(), &QTimer::timeout, [this] { connect(); });
  QObject::connect(socket_.get(), &QLocalSocket::connected,
                   [this] { socket_->write(QByteArray(RunningCopyChannel::kActivate) + '\n'); });
  QObject::connect(socket_.get(), &QLocalSocket::readyRead, [this] { read(); });
  // Not listening (yet, or any more), or the copy closed the connection without an answer.
  QObject::connect(socket_.get(), &QLocalSocket::errorOccurred, [this] { retryLater(); });
  QObject::connect(socket_.get(), &QLocalSocket::disconnected, [this] { retryLater(); });
  connect();
}

RunningCopyRequest::~RunningCopyRequest() {
  retry_->stop();
  socket_->disconnect();
  socket_->abort();
}

void RunningCopyRequest::connect() {
  if (answered_) return;
  // What is left of the last try goes without a word: its end is no new failure.
  {
    const QSignalBlocker quiet(socket_.get());
    socket_->abort();
  }
  socket_->connectToServer(name_);
}

void RunningCopyRequest::retryLater() {
  if (!answered_ && !retry_->isActive()) retry_->start();
}

void RunningCopyRequest::read() {
  while (!answered_ && socket_->canReadLine()) {
    if (socket_->readLine().trimmed() != RunningCopyChannel::kDone) continue;
    answered_ = true;
    retry_->stop();
    if (onAnswer_) onAnswer_();
  }
}

}  // namespace korvia
