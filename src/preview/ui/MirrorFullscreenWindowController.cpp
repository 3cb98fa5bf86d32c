/*
 * Puts up a black top-level window whose single child fills it, ready for a picture to be laid in.
 * Escape, close() and the title bar's close button all pass through the window's closeEvent, which
 * runs onWindowWillClose first and accepts the event afterwards, so the window is still showing
 * while the callback runs. The controller owns the window, and the window keeps a plain pointer
 * back to it.
 */
#include "preview/ui/MirrorFullscreenWindowController.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"

namespace preview {

class MirrorFullscreenWindowController::Window : public QWidget {
 public:
  explicit Window(MirrorFullscreenWindowController* owner) : owner_(owner) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The action may drop the controller (and this window) later, never during the event.
    if (owner_ && owner_->onWindowWillClose) {
      // Runs a copy, so the callback may clear or replace onWindowWillClose while it is running.
      auto action = owner_->onWindowWillClose;
      action();
    }
    event->accept();
  }
  // Escape leaves the full-screen window, as in every full-screen view.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  MirrorFullscreenWindowController* owner_;
};

MirrorFullscreenWindowController::MirrorFullscreenWindowController()
    : window_(std::make_unique<Window>(this)) {
  window_->setWindowTitle(ui::LQ("Mirror_FullscreenWindowTitle"));
  window_->resize(960, 540);
  window_->setMinimumSize(480, 270);
  window_->setAutoFillBackground(true);
  QPalette palette = window_->palette();
  palette.setColor(QPalette::Window, Qt::black);
  window_->setPalette(palette);
  ui::setWindowClass(window_.get(), kWindowClass);
  videoContainerView_ = new QWidget(window_.get());
  videoContainerView_->setObjectName("mirrorFullscreenVideoContainer");
  auto* fill = new QVBoxLayout(window_.get());
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(videoContainerView_);
}

MirrorFullscreenWindowController::~MirrorFullscreenWindowController() {
  // window_ is destroyed after this body; with the callback gone, a close event in between has
  // nothing to call.
  onWindowWillClose = nullptr;
}

void MirrorFullscreenWindowController::close() { window_->close(); }

}  // namespace preview
