#include "session/SessionPageStack.h"

#include <QChildEvent>
#include <QEvent>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <vector>

namespace session {

SessionPageStack::SessionPageStack(QWidget* parent) : QWidget(parent) {
  setObjectName("connectSucceed_pageStack");
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
}

void SessionPageStack::insert(Page page) {
  stack_->addWidget(page.page);
  auto at =
      std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.rank > page.rank; });
  pages_.insert(at, std::move(page));
  update();
}

QWidget* SessionPageStack::addPage(QWidget* root, int rank, const QMargins& margins) {
  auto* page = new QWidget(this);
  page->setObjectName(root->objectName() + "_page");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(margins);
  layout->setSpacing(0);
  // Reparenting hides a widget; the root keeps a hide it was given (a root never shown or
  // hidden is shown with its page).
  const bool hidden = root->testAttribute(Qt::WA_WState_ExplicitShowHide) && root->isHidden();
  layout->addWidget(root);
  root->setVisible(!hidden);
  root->installEventFilter(this);
  insert({root, page, false, rank});
  return page;
}

QWidget* SessionPageStack::addHostPage(int rank) {
  auto* page = new QWidget(this);
  page->setObjectName("connectSucceed_hostPage");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  page->installEventFilter(this);
  insert({page, page, true, rank});
  return page;
}

bool SessionPageStack::wanted(const Page& page) {
  if (!page.root || !page.page) return false;
  // A host page is hidden by the stack itself while another is shown; its content counts.
  if (!page.host) return !page.root->isHidden();
  for (QObject* child : page.page->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w && !w->isWindow() && !w->isHidden()) return true;
  }
  return false;
}

QWidget* SessionPageStack::pageOf(const QWidget* root) const {
  for (const Page& p : pages_) {
    if (p.root == root) return p.page;
  }
  return nullptr;
}

QWidget* SessionPageStack::currentPage() const { return stack_->currentWidget(); }

void SessionPageStack::update() {
  if (updating_ || pages_.empty()) return;
  QWidget* chosen = pages_.front().page;
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) {
    if (it != std::prev(pages_.rend()) && wanted(*it)) {
      chosen = it->page;
      break;
    }
  }
  if (!chosen || chosen == stack_->currentWidget()) return;
  updating_ = true;
  stack_->setCurrentWidget(chosen);
  updating_ = false;
}

bool SessionPageStack::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    // Sent on every explicit show or hide, whether or not the window is on screen.
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
      // A hidden page hides its roots too; only a root's own show or hide counts.
      if (!updating_) update();
      break;
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved: {
      // What is put into a host page is followed as a root is.
      auto* child = static_cast<QChildEvent*>(event)->child();
      if (child && child->isWidgetType() && event->type() == QEvent::ChildAdded) {
        child->installEventFilter(this);
      }
      if (watched != child) update();
      break;
    }
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

void layOutNow(QWidget* root) {
  if (!root) return;
  std::vector<QWidget*> queue{root};
  for (size_t i = 0; i < queue.size(); ++i) {
    QWidget* w = queue[i];
    if (QLayout* l = w->layout()) {
      l->activate();
      l->setGeometry(w->contentsRect());
    }
    for (QObject* child : w->children()) {
      auto* c = qobject_cast<QWidget*>(child);
      if (c && !c->isWindow()) queue.push_back(c);
    }
  }
}

}  // namespace session
