/*
 * Shows a shared one-button warning and turns its confirmation into a notification chosen by the
 * button's identifier. A click and a Return release both end in enterConfirmButtonClickAction,
 * which posts that notification, if there is one, and closes the window. The dialog can also be
 * run modally: runModal blocks in a local event loop, and the window's closing notification
 * reaches stopModalAction, which quits it. The dialog therefore has to be shown before runModal is
 * called.
 */
#include "session/MasterControlWarnWindowController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

#include "platform/foundation/Log.h"
#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/DialogFrame.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/WindowController.h"

namespace session {

namespace {
std::unique_ptr<MasterControlWarnWindowController>& masterControlWarnWindowControllerInstance() {
  return ui::windowHolder<MasterControlWarnWindowController>();
}

// Hands key releases in the dialog to its keyUp.
class KeyUpFilter : public QObject {
 public:
  KeyUpFilter(MasterControlWarnWindowController& owner, QObject* parent)
      : QObject(parent), owner_(owner) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Return acts on its release only: its press must not click the default button first.
    if (event->type() == QEvent::KeyPress) {
      int key = static_cast<QKeyEvent*>(event)->key();
      // Swallowing the press keeps the focused or default button from clicking on it, which would
      // confirm once on the press and again on the release.
      if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    }
    if (event->type() == QEvent::KeyRelease) {
      auto* key = static_cast<QKeyEvent*>(event);
      // A held key can produce repeated release events marked as auto-repeat. Skipping them leaves
      // the confirmation to the moment the key is really let go.
      if (!key->isAutoRepeat()) {
        bool ret = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Return and the keypad's Enter are both mapped to kReturnKeyCode, the value keyUp
        // compares with; other keys pass on their Qt key value.
        owner_.keyUp(ret ? MasterControlWarnWindowController::kReturnKeyCode : key->key());
        // A handled Return stops here. If the button's filter let it through, the event could
        // travel up to the dialog, whose own filter would confirm a second time.
        return ret;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  MasterControlWarnWindowController& owner_;
};
}  // namespace

MasterControlWarnWindowController& MasterControlWarnWindowController::sharedInteractionTipWindow() {
  if (!masterControlWarnWindowControllerInstance()) {
    masterControlWarnWindowControllerInstance() =
        std::make_unique<MasterControlWarnWindowController>();
    ui::releaseWithApplication(&MasterControlWarnWindowController::resetShared);
  }
  return *masterControlWarnWindowControllerInstance();
}

void MasterControlWarnWindowController::resetShared() {
  masterControlWarnWindowControllerInstance().reset();
}

const char* MasterControlWarnWindowController::notificationForIdentifier(const std::string& id) {
  if (id == "cast_initiativeRequest") return "iniativeCancelRequestCast";
  if (id == "ifp_initiativeRequest") return "iniativeCancelRequestIfp";
  if (id == "cast_initiativeFullScreen") return "iniativeCancelFullScreen";
  if (id == "fileShare_initiativeRequest") return "iniativeCancelRequestFileShare";
  // Null means there is nothing to post, and callers must test for it. The other results are
  // string literals, so the pointer stays valid however long it is kept.
  return nullptr;
}

MasterControlWarnWindowController::MasterControlWarnWindowController()
    : ui::WindowController("MasterControlWarnWindowController", QSize(400, 120),
                           std::make_unique<ui::DialogFrame>(nullptr, QString())) {
  // The one dialog frame: the warning and its one button.
  auto* frame = static_cast<ui::DialogFrame*>(window());
  frame->setClosesOnButtons(false);
  QWidget* w = frame;
  text_ = frame->messageLabel();
  button_ = frame->addButton(QString(), QDialogButtonBox::AcceptRole, true);
  // Return acts on its release (keyUp); the button is only marked as the default.
  setDefaultButton(button_, false);
  QObject::connect(button_, &QPushButton::clicked, [this] { masterConWarn_buttonClickAction(); });
  w->installEventFilter(new KeyUpFilter(*this, w));
  // The button has the focus, and its own press handling would act on Return too.
  button_->installEventFilter(new KeyUpFilter(*this, button_));
  // The observer is told of closing windows in general, not just this one, so stopModalAction has
  // to compare the window itself.
  closeObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      ui::kWindowWillCloseNotification,
      [this](const foundation::Notification& note) { stopModalAction(note); });
}

MasterControlWarnWindowController::~MasterControlWarnWindowController() {
  if (modalLoop_) modalLoop_->quit();
}

void MasterControlWarnWindowController::setMessage(const std::string& text) {
  static_cast<ui::DialogFrame*>(window())->setMessage(QString::fromStdString(text));
}

void MasterControlWarnWindowController::setButton(const std::string& title,
                                                  const std::string& identifier) {
  button_->setText(QString::fromStdString(title));
  // The identifier decides what the next confirmation posts: with "cast_initiativeRequest" it is
  // "iniativeCancelRequestCast", while one that notificationForIdentifier doesn't list makes the
  // button only close. It is kept on the button alone, with no second copy here to hold in step.
  ui::setIdentifier(button_, identifier);
}

std::string MasterControlWarnWindowController::buttonIdentifier() const {
  return ui::identifier(button_);
}

bool MasterControlWarnWindowController::isVisible() const { return window()->isVisible(); }

void MasterControlWarnWindowController::masterConWarn_buttonClickAction() {
  enterConfirmButtonClickAction();
}

void MasterControlWarnWindowController::keyUp(int keyCode) {
  std::printf("MasterControlWarnWindowController enterKey:%d\n", keyCode);
  if (keyCode == kReturnKeyCode) enterConfirmButtonClickAction();
}

void MasterControlWarnWindowController::enterConfirmButtonClickAction() {
  if (const char* name = notificationForIdentifier(buttonIdentifier())) {
    foundation::NotificationCenter::defaultCenter().post(name);
  }
  close();
  KLOG_INFO("<masterConWarn_buttonClickAction> masterConWarnWindow close!");
}

void MasterControlWarnWindowController::runModal() {
  // A second call during a run returns at once instead of nesting another loop. A hidden window is
  // refused as well, since the loop ends on the window's closing and would otherwise wait for
  // something that may not come.
  if (modalLoop_ || !window()->isVisible()) return;
  QEventLoop loop;
  // The pointer doubles as the running flag for isRunningModal and gives stopModalAction its way
  // to the loop, so it must be set before exec blocks.
  modalLoop_ = &loop;
  Qt::WindowModality before = window()->windowModality();
  window()->setWindowModality(Qt::ApplicationModal);
  loop.exec();
  window()->setWindowModality(before);
  // The loop is a local object, so the pointer has to be cleared before it goes out of scope. This
  // also lets a later run start.
  modalLoop_ = nullptr;
}

void MasterControlWarnWindowController::stopModalAction(const foundation::Notification& note) {
  // Only this dialog's own window ends its modal run; other windows may close meanwhile.
  auto* closing = note.objectAs<QWidget*>();
  if (!modalLoop_ || !closing || *closing != window()) return;
  std::printf("here enter masterControlWarnWindow stop modal\n");
  modalLoop_->quit();
}

}  // namespace session
