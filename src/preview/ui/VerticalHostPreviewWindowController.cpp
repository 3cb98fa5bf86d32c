/*
 * Shows the receiver's screen in a portrait window and turns mouse, keyboard and toolbar input
 * into text commands for it. Decoded pictures (stream mode) or JPEG snapshots end in the same
 * video view. The constructor readies the decoder and startPreview then asks the receiver for its
 * screen or starts the snapshot loader; the mouse and the toolbar do nothing until
 * detectFirstFrameResult reports 0. Mouse positions go from the content view through the portrait
 * rules to send(), unless annotation is on, when the canvas reports strokes instead. Every close
 * runs through windowWillClose, which does its work once.
 */
#include "preview/ui/VerticalHostPreviewWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <algorithm>

#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/KRCommandText.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowPlacement.h"
#include "preview/PreviewRules.h"
#include "preview/ui/FillParent.h"

namespace preview {

namespace ct = krlink::channel::commandtext;

// Passes the close on to the controller before accepting it. owner_ is open to the controller
// because its destructor clears it, after which the window's handlers leave the controller alone.
class VerticalHostPreviewWindowController::Window : public QMainWindow {
 public:
  explicit Window(VerticalHostPreviewWindowController* owner) : owner_(owner) {}
  VerticalHostPreviewWindowController* owner_;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (owner_) owner_->windowWillClose();
    event->accept();
  }
  bool event(QEvent* e) override {
    // While the button is held, key equivalents are swallowed with a beep.
    if (owner_ && owner_->isBeingManipulated_ && e->type() == QEvent::ShortcutOverride) {
      QApplication::beep();
      // An accepted ShortcutOverride tells Qt not to look the key up among the shortcuts.
      e->accept();
      return true;
    }
    return QMainWindow::event(e);
  }
};

class VerticalHostPreviewWindowController::ContentView : public QWidget {
 public:
  ContentView(VerticalHostPreviewWindowController* owner, QWidget* parent)
      : QWidget(parent), owner_(owner) {
    // Moves arrive even with no button down; the controller's mouseMoved sorts out those that
    // belong to a press.
    setMouseTracking(true);
    setAutoFillBackground(true);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) owner_->mouseDown(e->position());
  }
  void mouseMoveEvent(QMouseEvent* e) override { owner_->mouseMoved(e->position()); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) owner_->mouseUp(e->position());
    if (e->button() == Qt::RightButton) owner_->rightMouseUp(e->position());
  }

 private:
  VerticalHostPreviewWindowController* owner_;
};

VerticalHostPreviewWindowController::VerticalHostPreviewWindowController(PreviewEnvironment env)
    : env_(std::move(env)),
      window_(std::make_unique<Window>(this)),
      alive_(std::make_shared<VerticalHostPreviewWindowController*>(this)) {
  window_->setWindowTitle(QString::fromStdString(ui::L("Mirror_FullscreenWindowTitle")));
  ui::setWindowClass(window_.get(), kWindowClass);
  content_ = new ContentView(this, window_.get());
  QPalette palette = content_->palette();
  palette.setColor(QPalette::Window, ui::theme::color(ui::theme::Role::Surface));
  content_->setPalette(palette);
  window_->setCentralWidget(content_);
  // Children made later lie above earlier ones: the picture at the bottom, then the canvas, then
  // the waiting text. The text field is the exception, since it lowers itself beneath them all.
  videoLayer_ = new PreviewVideoView(content_);
  videoLayer_->setStretchesToFill(true);  // stretched to the window, aspect not kept
  FillParent::pin(videoLayer_);

  // The toolbar, then the Back item fitted to the receiver kind.
  toolbar_ = window_->addToolBar(QString());
  toolbar_->setMovable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // Makes an action and files it in items_ under its identifier without placing it on the bar. The
  // toolbar is its parent, so the action lives on when it is taken off the bar and can be put back
  // later.
  auto addItem = [this](const std::string& id, const QString& title,
                        void (VerticalHostPreviewWindowController::*action)()) {
    auto* item = new QAction(title, toolbar_);
    ui::setIdentifier(item, id);
    QObject::connect(item, &QAction::triggered, [this, action] { (this->*action)(); });
    items_[id] = item;
    return item;
  };
  // Only made here; updateToolbarForServerType, called at the end of the constructor, decides
  // whether Back appears.
  addItem("backToolBar", ui::LQ("Back"), &VerticalHostPreviewWindowController::sendTVBackMsg);
  toolbar_->addAction(
      addItem("homeToolBar", ui::LQ("Home"), &VerticalHostPreviewWindowController::sendTVHomeMsg));
  toolbar_->addAction(
      addItem("penToolBar", ui::LQ("Pen"), &VerticalHostPreviewWindowController::sendTVPenMsg));
  toolbar_->addAction(addItem("deleteToolBar", ui::LQ("Delete"),
                              &VerticalHostPreviewWindowController::sendTVDeleteMsg));
  items_["penToolBar"]->setCheckable(true);
  items_["penToolBar"]->setProperty("image", "icon_pen");

  annotationView_ = new verticalDrawView(content_);
  annotationView_->setDelegate(this);
  FillParent::pin(annotationView_);
  window_->setWindowFlag(Qt::WindowMaximizeButtonHint, false);  // no zoom button

  // The observer holds a weak handle instead of this, so a notification that comes after the
  // controller is gone finds nothing and returns.
  std::weak_ptr<VerticalHostPreviewWindowController*> alive = alive_;
  onlyViewObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "mirrorModeBecomeOnlyView", [alive](const foundation::Notification&) {
        auto self = alive.lock();
        if (!self) return;
        // Annotation goes off first, so the receiver, the pen button and the canvas are back to
        // normal by the time the warning shows.
        if ((*self)->isAnnotation_) (*self)->setAnnotation(false);
        (*self)->creatWarnWindow("Master_Forbid", "ConfirmButton", "TVPen_forbid");
      });

  input_touch_textField_ = new TextFieldInput(content_);
  QObject::connect(input_touch_textField_, &QLineEdit::textEdited,
                   [this](const QString& text) { onTextEdited(text); });
  input_touch_textField_->normal_inputKey = [this](rules::EditingKey key) { normal_inputKey(key); };
  input_touch_textField_->setFocus();

  // The waiting text lies over the picture's place, centred, until the first picture.
  loadingTipTextField_ = new QLabel(ui::LQ("LoadPreviewV2Tips"), content_);
  loadingTipTextField_->setObjectName("verticalLoadingTip");
  ui::theme::styleLabel(loadingTipTextField_, ui::theme::TextStyle::Title);
  loadingTipTextField_->setAlignment(Qt::AlignCenter);
  loadingTipTextField_->setWordWrap(true);
  loadingTipTextField_->setContentsMargins(ui::theme::kSpaceXL, 0, ui::theme::kSpaceXL, 0);
  FillParent::pin(loadingTipTextField_);
  loadingTipTextField_->hide();

  // The window's size: 9:16 of the first screen's height less its menu bar.
  QScreen* screen = QGuiApplication::primaryScreen();
  // s is the full screen height and m the part of it that windows cannot use: 1080 lines with 1040
  // available give m = 40. With no screen at all, 900 and 0 stand in.
  double s = screen ? screen->geometry().height() : 900;
  double m = screen ? screen->geometry().height() - screen->availableGeometry().height() : 0;
  rules::Size size = rules::portraitWindowSize(s, m);
  KLOG_INFO("height = %d, width = %d", size.height, size.width);
  window_->resize(size.width, size.height);
  // Smaller than that, down to a quarter of a 1080-line screen's portrait, keeps 9:16 room for
  // the toolbar and the picture.
  window_->setMinimumSize(270, 480);

  if (streamMode()) {
    if (env_.decoder) {
      // The delegate is in place before detection starts, so that the first result and the first
      // picture have somewhere to go.
      env_.decoder->setDelegate(this);
      loadingTipTextField_->show();
      loadingTipTextField_->raise();
      env_.decoder->startDetectFirstFrame();
    }
  }
  krlink::DevicePtr device = env_.currentReceiver ? env_.currentReceiver() : nullptr;
  updateToolbarForServerType(device ? device->serverType : 0);
  krlink::KorviaGlobal::setIsPlayHostPreviewAudio(false);
  isAllowControl_ = false;
}

VerticalHostPreviewWindowController::~VerticalHostPreviewWindowController() {
  // Goes first: from here on the weak handles held by queued callbacks no longer lock.
  alive_.reset();
  // The decoder is shared by the whole process, so it is let go only if it still reports to this
  // controller and not to a later one.
  if (env_.decoder && env_.decoder->delegate() == this) env_.decoder->setDelegate(nullptr);
  if (loader_) {
    loader_->setPreviewDelegate(nullptr);
    loader_->stop();
  }
  // The window is a member and outlives this body, so its way back here, like the canvas's
  // delegate, is cut before the rest of the controller goes.
  static_cast<Window*>(window_.get())->owner_ = nullptr;
  annotationView_->setDelegate(nullptr);
}

// Asked of the current receiver at each call, so the answer can differ between two calls; with no
// receiver it is false.
bool VerticalHostPreviewWindowController::streamMode() const {
  krlink::DevicePtr device = env_.currentReceiver ? env_.currentReceiver() : nullptr;
  return device && device->tvmirIsSream;
}

bool VerticalHostPreviewWindowController::crossNetwork() const {
  krlink::DevicePtr device = env_.currentReceiver ? env_.currentReceiver() : nullptr;
  return device && device->isCrossNetworkMode;
}

void VerticalHostPreviewWindowController::send(const std::string& text, int64_t tag) {
  if (env_.sendText) env_.sendText(text, tag);
}

std::vector<std::string> VerticalHostPreviewWindowController::toolbarIdentifiers() const {
  std::vector<std::string> out;
  for (QAction* a : toolbar_->actions()) out.push_back(ui::identifier(a));
  return out;
}

void VerticalHostPreviewWindowController::updateToolbarForServerType(uint64_t serverType) {
  std::vector<std::string> now = toolbarIdentifiers();
  std::vector<std::string> wanted = rules::toolbarForServerType(now, serverType);
  // An unchanged bar is left as it is, which spares taking its buttons off and on again.
  if (wanted == now) return;
  // actions() returns a copy of the list, so removing items while looping over it is sound. The
  // actions themselves stay alive in items_.
  for (QAction* a : toolbar_->actions()) toolbar_->removeAction(a);
  for (const auto& id : wanted) toolbar_->addAction(items_[id]);
}

void VerticalHostPreviewWindowController::showRelativeToWindow(QWidget* parent) {
  // Inside the screen's available area at any scale, centred over the parent where it has one.
  const QSize wanted = window_->size();
  // The wanted size was read beforehand because this call may change it. A 540 x 960 window cut to
  // a height of 800 is then narrowed to 800 * 9 / 16 = 450.
  ui::placeInAvailableGeometry(window_.get(), wanted, window_->minimumSize());
  // Made lower to fit (the title bar takes its share of the screen): narrower too, still 9:16.
  if (window_->height() < wanted.height() && window_->height() * 9 / 16 < window_->width())
    window_->resize(window_->height() * 9 / 16, window_->height());
  if (parent && !parent->isMinimized()) {
    QRect p = parent->frameGeometry();
    QSize size = window_->size();
    // Half the difference in size goes on each side: a parent at x = 100 that is 1200 wide puts a
    // 540 wide window at 100 + 330 = 430. A negative difference moves it out to the left, which
    // the clamp below limits.
    QPoint at(p.x() + (p.width() - size.width()) / 2, p.y() + (p.height() - size.height()) / 2);
    if (QScreen* screen = parent->screen()) {
      const QRect a = screen->availableGeometry();
      // QRect::right() is the last column inside, hence the + 1: columns 0 to 1919 and a width of
      // 540 give at most 1380. std::max keeps the upper bound from falling below the lower one,
      // which std::clamp does not allow, when the window is larger than the area.
      at.setX(std::clamp(at.x(), a.left(), std::max(a.left(), a.right() + 1 - size.width())));
      at.setY(std::clamp(at.y(), a.top(), std::max(a.top(), a.bottom() + 1 - size.height())));
    }
    window_->move(at);
  }
  window_->show();
  window_->raise();
  input_touch_textField_->setFocus();
}

// Needs hostIP_, so startPreview stores it before calling this. detectFirstFrameResult calls it
// again to repeat the request. A reverse-cast server that fails to start is logged and the window
// stays open.
void VerticalHostPreviewWindowController::sendStartCommand() {
  if (!crossNetwork()) {
    send(ct::tvMirrorStart());
    return;
  }
  // Across networks the receiver serves its screen on its reverse-cast port.
  send(ct::tvMirrorStartV2());
  reverseCastServer_ = std::make_unique<KRReverseCastServer>(env_.decoder, env_.reverseCastPort);
  std::optional<foundation::Error> error;
  if (!reverseCastServer_->startReceiveMirror(hostIP_, &error) && error) {
    KLOG_WARN("VerticalHostPreview: reverse cast failed %s", error->message.c_str());
  }
}

void VerticalHostPreviewWindowController::startPreview(const std::string& hostIP, int64_t type) {
  hostIP_ = hostIP;
  if (streamMode()) {
    // In stream mode the request is enough, since the constructor has already hooked up the
    // decoder. Otherwise a loader fetches from the snapshot port, with its delegate set before it
    // starts.
    sendStartCommand();
  } else {
    loader_ = std::make_unique<ImageLoader>(hostIP, env_.snapshotPort);
    loader_->setPreviewDelegate(this);
    loader_->start();
  }
  krlink::KorviaGlobal::setIsHostPreview(type);
}

void VerticalHostPreviewWindowController::close() { window_->close(); }

void VerticalHostPreviewWindowController::windowWillClose() {
  // Closing hides the window but keeps the controller, so close() can come again, for instance
  // from exitPreview after the user closed the window. The stop command must not go out a second
  // time.
  if (closed_) return;
  closed_ = true;
  const bool stream = streamMode();
  if (stream) {
    // Detection ends before the stop command is sent, because a result of 1 or 2 makes
    // detectFirstFrameResult ask for the stream again.
    if (env_.decoder) env_.decoder->stopDetectFirstFrame();
    krlink::DataManage::sharedDataManage().setLastSendStopMirTime(
        static_cast<int64_t>(foundation::wallMs()));
    if (reverseCastServer_) reverseCastServer_->stopReceiveMirror();
    reverseCastServer_.reset();
    send(ct::tvMirrorStop());
    videoLayer_->clear();
    if (H264Decoder* decoder = env_.decoder) {
      // Captures the decoder and not this, because the controller may be destroyed within the 0.3
      // s.
      foundation::DispatchQueue::main().asyncAfter(foundation::seconds(0.3),
                                                   [decoder] { decoder->destroy(); });
    }
  } else if (loader_) {
    loader_->setPreviewDelegate(nullptr);
    loader_->stop();
  }
  if (isAnnotation_) {
    // Tells the receiver and the global flag the same as setAnnotation(false), but leaves the pen
    // button and the canvas of the closing window alone.
    send(ct::draw(0), ct::kTagNone);
    krlink::KorviaGlobal::setIsAnnotation(false);
    isAnnotation_ = false;
  }
  // Captures nothing, so the notice is posted even if the controller is gone by then. It comes
  // before the decoder is destroyed, at 0.1 s against 0.3 s.
  foundation::DispatchQueue::main().asyncAfter(foundation::seconds(0.1), [] {
    foundation::NotificationCenter::defaultCenter().post("ifpWindowWillClose");
  });
  krlink::KorviaGlobal::setIsPlayHostPreviewAudio(false);
}

void VerticalHostPreviewWindowController::h264Decoder(const PreviewImagePtr& picture) {
  // Pictures can still come in after the close, as the decoder is destroyed later; dropping them
  // keeps the cleared view empty.
  if (!picture || closed_) return;
  if (loadingTipTextField_->isVisible()) loadingTipTextField_->hide();
  videoLayer_->enqueue(picture);
}

void VerticalHostPreviewWindowController::onImageCaptured(const std::vector<uint8_t>& jpeg) {
  QImage image = QImage::fromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPEG");
  // A snapshot that cannot be decoded is skipped and the picture before it stays. The waiting text
  // needs no hiding on this path, since it is shown in stream mode only.
  if (image.isNull()) return;
  videoLayer_->setImage(image);
}

void VerticalHostPreviewWindowController::detectFirstFrameResult(int64_t result) {
  krlink::DevicePtr device = env_.currentReceiver ? env_.currentReceiver() : nullptr;
  const bool safety = device && device->veskoSafetyVer;
  KLOG_INFO("vertical detectFirstFrameResult status : %ld,safe mode = %d",
            static_cast<long>(result), safety ? 1 : 0);
  // 0 opens the mouse and the toolbar; 1 and 2 send the start command again, unless the receiver
  // has veskoSafetyVer set; -1 closes the window. Other values change nothing.
  if (result == 0) {
    isAllowControl_ = true;
  } else if (result == 1 || result == 2) {
    if (!safety) sendStartCommand();
  } else if (result == -1) {
    close();
  }
}

void VerticalHostPreviewWindowController::exitPreview() {
  // The work is put on the main queue, where widgets have to be handled, and the weak handle
  // covers a controller destroyed before its turn. The warning does not depend on this window, so
  // it can follow the close.
  std::weak_ptr<VerticalHostPreviewWindowController*> alive = alive_;
  foundation::DispatchQueue::main().async([alive] {
    auto self = alive.lock();
    if (!self) return;
    (*self)->close();
    (*self)->creatWarnWindow("IfpExitAbnormalTips", "ConfirmButton", "IfpForbid_forbid");
  });
}

void VerticalHostPreviewWindowController::creatWarnWindow(const std::string& textKey,
                                                          const std::string& buttonKey,
                                                          const std::string& identifier) {
  if (env_.showWarning) env_.showWarning(ui::L(textKey), ui::L(buttonKey), identifier);
}

void VerticalHostPreviewWindowController::stopWhenMouseOut(QPointF p) {
  if (!content_->rect().contains(p.toPoint())) KLOG_DEBUG("mouse outside");
}

void VerticalHostPreviewWindowController::mouseDown(QPointF p) {
  if (!isAllowControl_) return;
  stopWhenMouseOut(p);
  // Set even when no touch is sent, as it marks the button as held: mouseMoved needs it to send
  // moves, and the window swallows shortcuts meanwhile. The first argument of touchText is 0 for a
  // press, 2 for a move and 1 for a release.
  isBeingManipulated_ = true;
  auto point = rules::portraitPoint(p.x(), p.y(), content_->width(), content_->height());
  if (point && !isAnnotation_) send(rules::touchText(0, *point));
}

void VerticalHostPreviewWindowController::mouseMoved(QPointF p) {
  if (!isAllowControl_) return;
  const auto now = static_cast<double>(
      std::chrono::duration<double, std::milli>(foundation::now().time_since_epoch()).count());
  // Lets a move through only when more than 15 ms have passed: after one at 1000 ms, a move at
  // 1015 is dropped and one at 1016 passes. Dropped moves are not made up for, but the release
  // sends its own position.
  if (now - static_cast<double>(curTime_) <= 15) return;
  // Stamped before the held-button test, so moves without a button count towards the interval too.
  curTime_ = static_cast<int64_t>(now);
  if (!isBeingManipulated_) return;
  const double w = content_->width();
  const double h = content_->height();
  // Qt goes on delivering moves to the widget while a button is held, even when the pointer has
  // left it.
  if (p.x() < 0 || p.y() < 0 || p.x() > w || p.y() > h) return;  // outside: no move
  auto point = rules::portraitPoint(p.x(), p.y(), w, h);
  if (point && !isAnnotation_) send(rules::touchText(2, *point));
}

void VerticalHostPreviewWindowController::mouseUp(QPointF p) {
  if (!isAllowControl_) return;
  stopWhenMouseOut(p);
  // Cleared before the position is looked at, so a release that yields no point still ends the
  // drag.
  isBeingManipulated_ = false;
  auto point = rules::portraitPoint(p.x(), p.y(), content_->width(), content_->height());
  if (point && !isAnnotation_) send(rules::touchText(1, *point));
}

void VerticalHostPreviewWindowController::rightMouseUp(QPointF p) {
  if (!isAllowControl_) return;
  stopWhenMouseOut(p);
  isBeingManipulated_ = false;
  auto point = rules::portraitPoint(p.x(), p.y(), content_->width(), content_->height());
  // The right button has no press of its own here: its release alone sends one complete long
  // press.
  if (point && !isAnnotation_) send(rules::longPressText(*point));
}

void VerticalHostPreviewWindowController::toolbarButton(const std::string& identifier,
                                                        const std::function<void()>& action) {
  if (!isAllowControl_) return;
  krlink::DevicePtr device = env_.currentReceiver ? env_.currentReceiver() : nullptr;
  const bool moderator = env_.isModeratorMode && env_.isModeratorMode();
  // The moderator flag and the receiver's mirrorModel (0 without a receiver) decide, and the
  // action runs in the first case only. The identifier does not name the toolbar item; it goes to
  // the warning's button.
  switch (rules::toolbarOutcome(moderator, device ? device->mirrorModel : 0)) {
    case rules::ToolbarOutcome::Run: action(); break;
    case rules::ToolbarOutcome::CloseWindow: close(); break;
    case rules::ToolbarOutcome::Warn:
      creatWarnWindow("Master_Forbid", "ConfirmButton", identifier);
      break;
    case rules::ToolbarOutcome::Nothing: break;
  }
}

void VerticalHostPreviewWindowController::sendTVBackMsg() {
  toolbarButton("TVBack_forbid", [this] { send(ct::keyEvent(KEYCODE_BACK)); });
}

void VerticalHostPreviewWindowController::sendTVHomeMsg() {
  toolbarButton("TVHome_forbid", [this] { send(ct::keyEvent(KEYCODE_HOME)); });
}

void VerticalHostPreviewWindowController::sendTVDeleteMsg() {
  // Only the receiver is told. Strokes drawn on the local canvas are left to their own timed wipe.
  toolbarButton("TVDelete_forbid",
                [this] { send(ct::clearAnnotation(), ct::kTagClearAnnotation); });
}

void VerticalHostPreviewWindowController::sendTVPenMsg() {
  if (!isAllowControl_) return;
  if (isAnnotation_) {
    setAnnotation(false);  // turning it off needs nobody's leave
    return;
  }
  toolbarButton("TVPen_forbid", [this] { setAnnotation(true); });
}

// The one switch for annotation while the window is open: it keeps the flag here, the global flag,
// the receiver, the pen button and the canvas in step, so set none of them alone.
void VerticalHostPreviewWindowController::setAnnotation(bool on) {
  isAnnotation_ = on;
  krlink::KorviaGlobal::setIsAnnotation(on);
  send(ct::draw(on ? 1 : 0), on ? ct::kTagDrawOn : ct::kTagNone);
  QAction* pen = items_["penToolBar"];
  // setChecked does not emit triggered, so this does not call sendTVPenMsg again.
  pen->setChecked(on);
  pen->setProperty("image", on ? "icon_penSelected" : "icon_pen");
  annotationView_->setVisible(on);
  // On top, the canvas takes the mouse events, so the content view beneath gets none and the
  // strokes do not also act as touches.
  if (on) annotationView_->raise();
}

void VerticalHostPreviewWindowController::mouseDidTouchDown(double x, double y, int32_t colour,
                                                            int32_t size) {
  // The style goes ahead of every stroke's first point, so the receiver has colour and width
  // before it draws. paintMessage then counts as touchText does: 0 starts, 2 continues, 1 ends.
  send(ct::penStyle(colour, size), ct::kTagPenStyle);
  send(ct::paintMessage(0, static_cast<float>(x), static_cast<float>(y)), ct::kTagPaint);
}

void VerticalHostPreviewWindowController::mouseDidMoved(double x, double y) {
  send(ct::paintMessage(2, static_cast<float>(x), static_cast<float>(y)), ct::kTagPaint);
}

void VerticalHostPreviewWindowController::mouseDidTouchUp(double x, double y) {
  send(ct::paintMessage(1, static_cast<float>(x), static_cast<float>(y)), ct::kTagPaint);
}

void VerticalHostPreviewWindowController::onTextEdited(const QString& text) {
  const std::string utf8 = text.toStdString();
  KLOG_INFO("normal input = %s", utf8.c_str());
  // Line breaks go out as Enter keys, never inside the command's own framing.
  for (const auto& piece : rules::splitTypedText(utf8)) {
    if (piece.enter) {
      send(ct::keyEvent(rules::kKeyEnter));
    } else {
      send(ct::content(1, piece.length, piece.text), ct::kTagContent);
    }
  }
  // The field is emptied after each edit, so the next textEdited carries only what was typed
  // since. Blocking the signals keeps the clearing itself from being reported as a change.
  input_touch_textField_->blockSignals(true);
  input_touch_textField_->clear();
  input_touch_textField_->blockSignals(false);
}

void VerticalHostPreviewWindowController::normal_inputKey(rules::EditingKey key) {
  // A key for which receiverKeyCode gives no code sends nothing; ordinary characters go out
  // through onTextEdited instead.
  if (auto code = rules::receiverKeyCode(key)) send(ct::keyEvent(*code));
}

}  // namespace preview
