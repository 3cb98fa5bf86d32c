#include "shell/KorviaGlobalUI.h"

#include <QMainWindow>
#include <QMenu>
#include <QPointer>

#include "link/KorviaGlobal.h"
#include "platform/ui/Assets.h"
#include "platform/ui/StatusItem.h"
#include "shell/IgnoreMouseView.h"

namespace korvia {

namespace {
struct Objects {
  QPointer<QMainWindow> window;
  QPointer<QWidget> searchView;
  std::unique_ptr<ui::StatusItem> statusItem;
  QPixmap normalImage, activeImage;
  QPointer<IgnoreMouseView> overlay;
};

// Never destroyed: the status item and the images are Qt's objects, released by reset() while
// the application object is there (the delegate's end). An exit() that skips it (Qt's own when
// the X server goes away) leaves them as they are rather than deleting them after Qt's own
// process-wide objects.
Objects& objects() {
  static auto* o = new Objects;
  return *o;
}

QPixmap statusImage(const char* name) {
  QPixmap p = ui::Assets::imageNamed(name);
  return p.isNull() ? p : p.scaled(21, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
}  // namespace

void KorviaGlobalUI::setOnlyWindow(QMainWindow* window) {
  if (window && !objects().window) objects().window = window;
}

QMainWindow* KorviaGlobalUI::getOnlyWindow() { return objects().window; }

void KorviaGlobalUI::setSearchView(QWidget* view) { objects().searchView = view; }

QWidget* KorviaGlobalUI::getSearchView() { return objects().searchView; }

void KorviaGlobalUI::setContentView(QWidget* view) {
  QMainWindow* window = objects().window;
  if (!window) return;
  if (window->centralWidget() == view && view) return;
  if (QWidget* old = window->takeCentralWidget()) {
    old->hide();
    old->setParent(nullptr);
  }
  if (view) {
    window->setCentralWidget(view);
    view->show();
  }
}

QWidget* KorviaGlobalUI::contentView() {
  return objects().window ? objects().window->centralWidget() : nullptr;
}

void KorviaGlobalUI::initStatusItem(QMenu* menu) {
  auto& o = objects();
  o.normalImage = statusImage(kStatusImageNormal);
  o.activeImage = statusImage(kStatusImageActive);
  o.statusItem = std::make_unique<ui::StatusItem>(menu);
  o.statusItem->setImage(kStatusImageNormal, o.normalImage, /*glyph=*/true);
  // The casting flag swaps the image from now on.
  krlink::KorviaGlobal::setStatusItemImageHook(
      [](const std::string& name) { KorviaGlobalUI::setStatusImage(name); });
}

ui::StatusItem* KorviaGlobalUI::statusItem() { return objects().statusItem.get(); }

void KorviaGlobalUI::setStatusImage(const std::string& name) {
  auto& o = objects();
  if (!o.statusItem) return;
  if (name == kStatusImageActive) {
    o.statusItem->setImage(kStatusImageActive, o.activeImage);
  } else {
    o.statusItem->setImage(kStatusImageNormal, o.normalImage, /*glyph=*/true);
  }
}

void KorviaGlobalUI::setIgnoreWindowMouseEvent(bool ignore) {
  auto& o = objects();
  QWidget* content = contentView();
  if (!o.overlay) {
    // Created once, with the content's frame at that moment, and never resized.
    o.overlay = new IgnoreMouseView();
    if (content) o.overlay->setGeometry(content->rect());
  }
  if (ignore) {
    if (content && o.overlay->parentWidget() == content) return;
    if (!content) return;
    o.overlay->setParent(content);
    o.overlay->raise();
    o.overlay->show();
  } else if (content && o.overlay->parentWidget() == content) {
    o.overlay->hide();
    o.overlay->setParent(nullptr);
  }
}

IgnoreMouseView* KorviaGlobalUI::ignoreMouseView() { return objects().overlay; }

void KorviaGlobalUI::reset() {
  auto& o = objects();
  if (o.overlay && !o.overlay->parentWidget()) delete o.overlay.data();
  o.overlay = nullptr;
  krlink::KorviaGlobal::setStatusItemImageHook(nullptr);
  o.statusItem.reset();
  o.window = nullptr;
  o.searchView = nullptr;
}

}  // namespace korvia
