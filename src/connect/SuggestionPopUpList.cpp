#include "connect/SuggestionPopUpList.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "connect/AddressSuggestions.h"
#include "connect/PageStyle.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/PeerText.h"
#include "platform/ui/StyledView.h"
#include "platform/ui/Theme.h"

namespace korvia {

namespace {
// Escape typed in the field under the list (the key rises from the field to its box) closes
// the list and goes no further while the list shows. The list also follows its box when the
// page's layout moves or resizes it (the window resized or maximised).
class EscapeClosesSuggestions : public QObject {
 public:
  EscapeClosesSuggestions(QObject* parent, SuggestionPopUpList* list)
      : QObject(parent), list_(list) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && list_->isShown()) {
      list_->followAnchor();
      return false;
    }
    if (event->type() != QEvent::KeyPress || !list_->isShown()) return false;
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
    list_->close();
    return true;
  }

 private:
  SuggestionPopUpList* list_;
};
}  // namespace

SuggestionPopUpList::SuggestionPopUpList(QWidget* page, QWidget* anchor)
    : page_(page), anchor_(anchor) {
  frame_ = new ui::StyledView(page);
  ui::setIdentifier(frame_.data(), "addressSuggestionList");
  // It floats over the page under the search box, the way a drop-down does.
  frame_->setProperty("korviaOverlay", true);
  pagestyle::card(frame_.data(), ui::theme::kRadiusM, 0.12, 16);
  list_ = new QListWidget(frame_);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->viewport()->setFocusPolicy(Qt::NoFocus);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFont(ui::theme::font(ui::theme::TextStyle::Body));
  QPalette pal = list_->palette();
  pal.setColor(QPalette::Text, ui::theme::color(ui::theme::Role::Text));
  pal.setColor(QPalette::Base, ui::theme::color(ui::theme::Role::Surface));
  list_->setPalette(pal);
  list_->setStyleSheet(
      "QListWidget{background: transparent; border: none;}"
      "QListWidget::item{padding-left: 12px;}");
  auto* layout = new QVBoxLayout(frame_);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(list_);
  QObject::connect(list_, &QListWidget::itemClicked,
                   [this](QListWidgetItem* item) { select(list_->row(item)); });
  frame_->hide();
  if (anchor) {
    escapeFilter_ = new EscapeClosesSuggestions(anchor, this);
    anchor->installEventFilter(escapeFilter_);
  }
}

SuggestionPopUpList::~SuggestionPopUpList() {
  // The frame belongs to the page; it goes with it, or here when the page outlives the list.
  if (frame_) delete frame_.data();
  if (escapeFilter_) delete escapeFilter_.data();
}

QWidget* SuggestionPopUpList::frame() const { return frame_.data(); }

void SuggestionPopUpList::showItems(std::vector<DeviceInformation> items) {
  items_ = std::move(items);
  if (!frame_) return;
  list_->clear();
  for (const auto& item : items_) {
    // The name is the one the receiver gave when it was reached: one line of plain text.
    const DeviceInformation shown{item.deviceIP, ui::peerNameInSentence(item.deviceName)};
    auto* line = new QListWidgetItem(QString::fromStdString(suggestions::title(shown)), list_);
    line->setSizeHint(QSize(0, kRowHeight));
  }
  if (items_.empty()) {
    close();
    return;
  }
  place();
  frame_->raise();
  frame_->show();
}

void SuggestionPopUpList::close() {
  if (frame_) frame_->hide();
}

bool SuggestionPopUpList::isShown() const { return frame_ && !frame_->isHidden(); }

void SuggestionPopUpList::select(int row) {
  if (row < 0 || row >= static_cast<int>(items_.size())) return;
  DeviceInformation item = items_[static_cast<size_t>(row)];
  close();
  if (onSelect_) onSelect_(item);
}

void SuggestionPopUpList::followAnchor() { place(); }

void SuggestionPopUpList::place() {
  if (!page_ || !anchor_) return;
  // The anchor's place is known once the page has laid it out.
  QPoint below = anchor_->mapTo(page_.data(), QPoint(0, anchor_->height() + 4));
  int rows = std::min<int>(static_cast<int>(items_.size()), kVisibleRows);
  frame_->setGeometry(below.x(), below.y(), anchor_->width(), rows * kRowHeight + 8);
}

}  // namespace korvia
