/*
 * Waits on a local event loop until the running copy answers, the lock comes free or the wait is
 * given up. The socket request and three timers run beside each other on that loop; whichever
 * outcome comes first is kept by finish, which stops the loop. The window is optional and only
 * shows the state, but its closing by the user counts as giving up. Terminal and window take their
 * messages from the same two text functions.
 */
#include "shell/SecondStart.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "platform/foundation/Log.h"
#include "platform/ui/Assets.h"
#include "platform/ui/DialogFrame.h"
#include "platform/ui/Theme.h"
#include "shell/RunningCopyChannel.h"
#include "shell/SingleInstanceLock.h"

namespace korvia {

namespace {

std::string withPid(const char* withKey, const char* withoutKey, std::optional<long> pid) {
  return pid ? ui::Localization::format(withKey, {std::to_string(*pid)}) : ui::L(withoutKey);
}

// On the terminal the start was run from, if any.
void tellTerminal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

std::string runningCopyWaitingText(std::optional<long> pid) {
  return withPid("SecondStart_WaitingFormat", "SecondStart_Waiting", pid);
}

std::string runningCopyNoAnswerText(std::optional<long> pid, bool window) {
  return withPid("SecondStart_NoAnswerFormat", "SecondStart_NoAnswer", pid) + " " +
         ui::L(window ? "SecondStart_StartsOnceItEnds" : "SecondStart_EndItThenStart");
}

RunningCopyWaitWindow::RunningCopyWaitWindow()
    // Its title names the window in the desktop's task list too: the start is this window.
    : ui::WindowController("RunningCopyWaitWindow", QSize(420, 150),
                           std::make_unique<ui::DialogFrame>(nullptr, QString())) {
  ui::DialogFrame* dialog = frame();
  dialog->setIcon(ui::Assets::imageNamed("BriskodColor Icon"));
  // Left without text here; showWaiting or showNoAnswer labels it before the window appears.
  button_ = dialog->addButton(QString(), QDialogButtonBox::RejectRole, true);
  setDefaultButton(button_);
  QObject::connect(button_, &QPushButton::clicked, [this] { close(); });
  // However it closes: the button, Escape, the window manager's close button.
  QObject::connect(dialog, &QDialog::finished, [this] {
    if (closed_) closed_();
  });
}

// The unchecked cast holds because the constructor gave the base a DialogFrame.
ui::DialogFrame* RunningCopyWaitWindow::frame() const {
  return static_cast<ui::DialogFrame*>(window());
}

void RunningCopyWaitWindow::showWaiting(std::optional<long> pid) {
  frame()->setTitle(ui::LQ("SecondStart_WaitingTitle"));
  frame()->setMessage(QString::fromStdString(runningCopyWaitingText(pid)));
  button_->setText(ui::LQ("CancelButton"));
  showWindow();
}

// Reuses the window already on screen, so all three texts that showWaiting set are replaced.
void RunningCopyWaitWindow::showNoAnswer(std::optional<long> pid) {
  frame()->setTitle(ui::LQ("SecondStart_NoAnswerTitle"));
  frame()->setMessage(QString::fromStdString(runningCopyNoAnswerText(pid, true)));
  button_->setText(ui::LQ("SecondStart_Close"));
  showWindow();
}

SecondStart::End SecondStart::run(SingleInstanceLock& lock, const std::filesystem::path& socket,
                                  bool windows, const Times& times) {
  QEventLoop loop;
  std::optional<End> end;
  auto finish = [&](End how) {
    if (end) return;
    end = how;
    loop.quit();
  };
  auto holder = [&] { return SingleInstanceLock::holder(lock.file()); };

  RunningCopyRequest request(socket, [&] { finish(End::Handed); });
  std::unique_ptr<RunningCopyWaitWindow> window;

  QTimer quiet, decide, lockCheck;
  quiet.setSingleShot(true);
  decide.setSingleShot(true);
  QObject::connect(&quiet, &QTimer::timeout, [&] {
    const auto pid = holder();
    KLOG_INFO("running copy: no answer yet, waiting for it");
    tellTerminal(runningCopyWaitingText(pid));
    if (!windows) return;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
      ui::theme::applyTo(*app);
    }
    window = std::make_unique<RunningCopyWaitWindow>();
    window->setClosedHandler([&] { finish(End::NoAnswer); });
    window->showWaiting(pid);
  });
  QObject::connect(&decide, &QTimer::timeout, [&] {
    // Read again, since another process may have taken the lock after the first message.
    const auto pid = holder();
    KLOG_INFO("running copy: it does not answer");
    tellTerminal(runningCopyNoAnswerText(pid, window != nullptr));
    // With a window the loop goes on, so a late answer or a freed lock can still end the wait.
    if (window) {
      window->showNoAnswer(pid);
    } else {
      finish(End::NoAnswer);
    }
  });
  // The running copy ended (its lock went with it): this start is the one copy now.
  QObject::connect(&lockCheck, &QTimer::timeout, [&] {
    if (lock.tryAcquire()) finish(End::LockFreed);
  });
  quiet.start(times.quiet);
  decide.start(times.decide);
  // Not single-shot: with the default 250 ms the lock is tried about four times a second until the
  // wait ends.
  lockCheck.start(times.lockCheck);
  // A quit sent before exec would be lost, so the loop is entered only while no result is in.
  if (!end) loop.exec();
  if (window) {
    // Cleared first, so that closing the window here is not taken for the user closing it.
    window->setClosedHandler(nullptr);
    window->close();
  }
  return *end;
}

}  // namespace korvia
