#include "shell/RunningCopyChannel.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProcessInfo.h"

namespace korvia {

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

bool RunningCopyChannel::activateRunningCopy(const std::filesystem::path& socket, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  QLocalSocket client;
  const QString name = QString::fromStdString(socket.string());
  while (true) {
    client.connectToServer(name);
    if (client.waitForConnected(std::max<qint64>(1, timeoutMs - clock.elapsed()))) break;
    if (clock.elapsed() >= timeoutMs) return false;
    // The running copy holds the lock but does not listen yet: it is still starting.
    QThread::msleep(50);
  }
  client.write(QByteArray(kActivate) + '\n');
  client.flush();
  while (!client.canReadLine()) {
    qint64 left = timeoutMs - clock.elapsed();
    if (left <= 0 || !client.waitForReadyRead(int(left))) return false;
  }
  return client.readLine().trimmed() == kDone;
}

}  // namespace korvia
