/*
 * Serves a line-based request protocol on a Unix socket from inside the Qt event loop. A notifier
 * on the listening descriptor accepts clients, a notifier per client reads bytes, and every
 * complete line goes through DriverSocket::handle, whose JSON reply is sent before the next line
 * is looked at. Queries are answered on the spot; actions are only checked first and then queued,
 * so "ok" to a click means the control was found, not that the click has taken effect. The
 * descriptors, notifiers and half-received lines live in State, which the notifiers reach by raw
 * pointer and which must therefore outlive them.
 */
#include "platform/ui/DriverSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPointingDevice>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/foundation/Log.h"
#include "platform/ui/Identifiers.h"

namespace ui {

namespace {

using Json = nlohmann::json;

Json failure(const std::string& why) { return Json{{"ok", false}, {"error", why}}; }

// The text is returned as it was set, so a button's mnemonic sign is part of it: one set to
// "&Open" is found by "&Open", not by "Open". Widgets of other kinds give an empty string, which
// listWidgets takes as having no text.
std::string textOf(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) return label->text().toStdString();
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text().toStdString();
  if (auto* field = qobject_cast<const QLineEdit*>(w)) {
    // What a password field holds is never handed out.
    if (field->echoMode() != QLineEdit::Normal) return {};
    return field->text().toStdString();
  }
  return {};
}

// Visible widgets in every shown window, in the order Qt lists them.
std::vector<QWidget*> visibleWidgets() {
  std::vector<QWidget*> out;
  for (QWidget* window : shownWindows()) {
    out.push_back(window);
    // findChildren goes down the whole tree, hidden widgets included. isVisible is also false for
    // a child whose ancestor is hidden, so pages that are not shown drop out here.
    for (QWidget* child : window->findChildren<QWidget*>()) {
      if (child->isVisible()) out.push_back(child);
    }
  }
  return out;
}

QWidget* findVisibleWithText(const std::string& text) {
  for (QWidget* w : visibleWidgets()) {
    if (textOf(w) == text) return w;
  }
  return nullptr;
}

// The index counts only widgets with this identifier. With three visible "row" controls, index 2
// passes over two and returns the third; index 3 or a negative one matches nothing and gives null.
QWidget* findVisible(const std::string& id, int index) {
  int seen = 0;
  for (QWidget* w : visibleWidgets()) {
    if (identifier(w) != id) continue;
    if (seen++ == index) return w;
  }
  return nullptr;
}

Json listWidgets() {
  Json list = Json::array();
  for (QWidget* w : visibleWidgets()) {
    std::string id = identifier(w);
    std::string text = textOf(w);
    if (id.empty() && text.empty()) continue;
    // The origin is in global coordinates, so controls of different windows can be compared with
    // each other directly.
    QPoint origin = w->mapToGlobal(QPoint(0, 0));
    list.push_back(Json{{"id", id},
                        {"type", w->metaObject()->className()},
                        {"text", text},
                        {"x", origin.x()},
                        {"y", origin.y()},
                        {"w", w->width()},
                        {"h", w->height()},
                        {"enabled", w->isEnabled()},
                        {"window", windowClass(w->window())}});
  }
  return Json{{"ok", true}, {"widgets", list}};
}

// Both events go straight to `w`, at its middle: a 40 by 20 widget gets them at (20, 10). Qt
// offers a mouse event that the widget ignores to its parent, which is how a click on a plain
// label reaches the control around it. The last button argument is the state after the event,
// hence left for the press and none for the release.
void sendMouseClick(QWidget* w) {
  QPointF local(w->width() / 2.0, w->height() / 2.0);
  QPointF global = w->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

void sendKey(QWidget* w, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &release);
}

// Names are matched exactly, so "return" is an unknown key. Qt has separate codes for Return on
// the main keyboard and Enter on the keypad.
const std::map<std::string, int>& namedKeys() {
  static const std::map<std::string, int> keys = {{"Return", Qt::Key_Return},
                                                  {"Enter", Qt::Key_Enter},
                                                  {"Escape", Qt::Key_Escape},
                                                  {"Tab", Qt::Key_Tab},
                                                  {"Backspace", Qt::Key_Backspace}};
  return keys;
}

// Acts on the control from the event loop, after the reply has gone: a click may open a modal
// window whose own loop would otherwise hold the reply back until it closes. The client sees the
// effect by asking again.
void later(QWidget* w, std::function<void(QWidget*)> action) {
  // The widget may be destroyed between the reply and the queued call. The pointer is then null
  // and the action is silently skipped.
  QPointer<QWidget> target(w);
  // The queued connection is what delays the action: a direct call would run it at once, before
  // the reply is sent. With qApp as the context it runs in the application's own thread.
  QMetaObject::invokeMethod(
      qApp,
      [target, action = std::move(action)] {
        if (target) action(target.data());
      },
      Qt::QueuedConnection);
}

// "<id> [rest]": the identifier and what follows one space after it.
std::pair<std::string, std::string> splitFirst(const std::string& text) {
  // Only the first space splits. "type name a b" gives "type" and "name a b", and a second split
  // gives "name" and "a b", so typed text keeps its spaces.
  auto space = text.find(' ');
  if (space == std::string::npos) return {text, {}};
  return {text.substr(0, space), text.substr(space + 1)};
}

}  // namespace

// The descriptors are plain numbers with no owner of their own, so each path that gives one up
// must close it by hand, after its notifier is gone.
struct DriverSocket::State {
  std::string path;
  int listenFd = -1;
  std::unique_ptr<QSocketNotifier> listenNotifier;
  struct Client {
    int fd = -1;
    // Bytes received after the last newline, kept until the rest of the line arrives.
    std::string pending;
    std::unique_ptr<QSocketNotifier> notifier;
  };
  std::map<int, Client> clients;

  void accept();
  void readFrom(int fd);
  void drop(int fd);
};

// Uses no connection state, so it can be called without a socket. Each branch sets `reply`, and an
// unknown command gets a failure rather than silence.
std::string DriverSocket::handle(const std::string& line) {
  auto [command, rest] = splitFirst(line);
  Json reply;
  if (command == "widgets") {
    reply = listWidgets();
  } else if (command == "click") {
    auto [id, indexText] = splitFirst(rest);
    // Without an index the first control with the identifier is meant.
    int index = indexText.empty() ? 0 : std::atoi(indexText.c_str());
    QWidget* w = findVisible(id, index);
    if (!w) {
      reply = failure("no visible control " + id);
    } else if (!w->isEnabled()) {
      reply = failure(id + " is disabled");
    } else {
      later(w, [](QWidget* target) {
        // A button's click() does nothing when it is disabled, so one that was disabled after the
        // check above stays untouched.
        if (auto* button = qobject_cast<QAbstractButton*>(target)) {
          button->click();
        } else {
          sendMouseClick(target);
        }
      });
      reply = Json{{"ok", true}};
    }
  } else if (command == "clicktext") {
    // Controls without an identifier (a tab, a card named by its title) by what they show; a
    // label passes the click on to the control it belongs to.
    QWidget* w = findVisibleWithText(rest);
    if (!w) {
      reply = failure("no visible control shows " + rest);
    } else {
      later(w, [](QWidget* target) {
        if (auto* button = qobject_cast<QAbstractButton*>(target)) {
          button->click();
        } else {
          sendMouseClick(target);
        }
      });
      reply = Json{{"ok", true}};
    }
  } else if (command == "type" || command == "key") {
    auto [id, text] = splitFirst(rest);
    // Typing and keys have no index: they go to the first visible control with the identifier.
    QWidget* w = findVisible(id, 0);
    if (!w) {
      reply = failure("no visible control " + id);
    } else if (command == "type") {
      later(w, [typed = QString::fromStdString(text)](QWidget* target) {
        // Focus set in an inactive window takes effect only when the window becomes active, so
        // activation is asked for first. The keys are sent to the target itself and do not wait
        // for that.
        target->activateWindow();
        target->setFocus(Qt::OtherFocusReason);
        // Key code 0 names no particular key; the field inserts the text the event carries, one
        // UTF-16 unit at a time.
        for (QChar c : typed) sendKey(target, 0, QString(c));
      });
      reply = Json{{"ok", true}};
    } else if (auto key = namedKeys().find(text); key != namedKeys().end()) {
      later(w, [code = key->second](QWidget* target) {
        sendKey(target, code, code == Qt::Key_Tab ? QString("\t") : QString());
      });
      reply = Json{{"ok", true}};
    } else {
      reply = failure("unknown key " + text);
    }
  } else if (command == "grab") {
    QScreen* screen = QGuiApplication::primaryScreen();
    QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
    // The null check covers both a missing screen and a failed grab, and comes before the attempt
    // to save.
    if (shot.isNull() || !shot.save(QString::fromStdString(rest), "PNG")) {
      reply = failure("cannot save a picture of the screen to " + rest);
    } else {
      // A pixmap's size is in device pixels while the widget list is in device-independent ones,
      // so the two can differ by the screen's pixel ratio.
      reply = Json{{"ok", true}, {"width", shot.width()}, {"height", shot.height()}};
    }
  } else {
    reply = failure("unknown request " + command);
  }
  // Dumped without indentation, the reply is a single line, and newlines inside strings are
  // escaped. The one readFrom appends therefore marks the end of the reply.
  return reply.dump();
}

std::unique_ptr<DriverSocket> DriverSocket::fromEnvironment() {
  const char* path = std::getenv(kEnvironmentVariable);
  if (!path || !*path) return nullptr;
  sockaddr_un address{};
  // The terminating zero must fit as well, for the strcpy below. On Linux sun_path has 108 bytes,
  // so a path of 107 passes and one of 108 is refused.
  if (path[0] != '/' || std::strlen(path) >= sizeof address.sun_path) {
    KLOG_ERROR("driver socket: %s must be an absolute path of at most %zu bytes",
               kEnvironmentVariable, sizeof address.sun_path - 1);
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->path = path;
  // Close-on-exec keeps started programs from inheriting the socket. Non-blocking keeps accept
  // from holding up the event loop when a client has gone again before it is accepted.
  state->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (state->listenFd < 0) {
    KLOG_ERROR("driver socket: %s", std::strerror(errno));
    return nullptr;
  }
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  // Only this user may open it: the socket is made with no rights for anyone else.
  mode_t old = ::umask(077);
  // bind creates the socket's file and fails if something already exists at the path. The umask
  // applies to the whole process, so it is changed for this one call only.
  int rc = ::bind(state->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(old);
  if (rc != 0 || ::listen(state->listenFd, 4) != 0) {
    // Logged before the descriptor is closed, because close may change errno.
    KLOG_ERROR("driver socket: cannot listen at %s: %s", path, std::strerror(errno));
    ::close(state->listenFd);
    return nullptr;
  }
  // Moving the unique_ptr into the DriverSocket below does not move the State itself, so this
  // pointer stays valid for the notifiers.
  State* raw = state.get();
  state->listenNotifier = std::make_unique<QSocketNotifier>(state->listenFd, QSocketNotifier::Read);
  QObject::connect(state->listenNotifier.get(), &QSocketNotifier::activated,
                   [raw] { raw->accept(); });
  KLOG_INFO("driver socket: listening at %s", path);
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<DriverSocket>(new DriverSocket(std::move(state)));
}

DriverSocket::DriverSocket(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Each notifier goes before its descriptor is closed, so that none watches a closed or reused
// number. Removing the file lets the next run bind to the same path.
DriverSocket::~DriverSocket() {
  for (auto& [fd, client] : state_->clients) {
    client.notifier.reset();
    ::close(fd);
  }
  state_->listenNotifier.reset();
  ::close(state_->listenFd);
  ::unlink(state_->path.c_str());
}

void DriverSocket::State::accept() {
  // On Linux the accepted socket does not inherit the listener's non-blocking mode, so reads and
  // sends on it can block.
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Another user's program is turned away even if the file's rights were changed.
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies the peer's user id, not the client. A failed query counts as a refusal.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
    KLOG_WARN("driver socket: refused a client of another user");
    ::close(fd);
    return;
  }
  Client& client = clients[fd];
  client.fd = fd;
  client.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  // The descriptor is captured, not the Client, so every activation looks the client up in the
  // map.
  QObject::connect(client.notifier.get(), &QSocketNotifier::activated,
                   [this, fd] { readFrom(fd); });
}

void DriverSocket::State::readFrom(int fd) {
  char buffer[4096];
  // One read per activation: the socket blocks, so a second read with nothing waiting would stop
  // the event loop. If more than 4096 bytes are waiting, the notifier fires again.
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  // Zero means the client closed its end; a line it left unfinished is discarded with it. After an
  // interruption the next activation tries again.
  if (n <= 0) {
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    drop(fd);
    return;
  }
  auto it = clients.find(fd);
  if (it == clients.end()) return;
  it->second.pending.append(buffer, static_cast<size_t>(n));
  // Answers every complete line in order. If "widgets\nclick ok\ncli" has arrived, two replies go
  // out and "cli" stays pending.
  for (;;) {
    // A click may run a nested event loop that lets this client be dropped: look it up anew.
    it = clients.find(fd);
    if (it == clients.end()) return;
    auto end = it->second.pending.find('\n');
    if (end == std::string::npos) return;
    std::string line = it->second.pending.substr(0, end);
    it->second.pending.erase(0, end + 1);
    // Lines ending in CR LF are accepted too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string reply = handle(line) + "\n";
    size_t sent = 0;
    while (sent < reply.size()) {
      // send may take only part of the reply, hence the loop. Without MSG_NOSIGNAL, writing to a
      // client that has gone would raise SIGPIPE, which ends the process by default.
      ssize_t w = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        drop(fd);
        return;
      }
      sent += static_cast<size_t>(w);
    }
  }
}

// Does nothing for a client already dropped. The map entry goes last, after its notifier and
// descriptor, and iterators to it are invalid afterwards.
void DriverSocket::State::drop(int fd) {
  auto it = clients.find(fd);
  if (it == clients.end()) return;
  it->second.notifier.reset();
  ::close(fd);
  clients.erase(it);
}

}  // namespace ui
