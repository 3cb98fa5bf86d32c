#include "platform/ui/Toast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/Theme.h"

namespace ui {

namespace {

// A rounded fill in the toast's colour; its "korviaBackground" says which, for the contrast
// check.
class ToastRow : public QWidget {
 public:
  using QWidget::QWidget;
  void setFill(const QColor& fill) {
    fill_ = fill;
    setProperty("korviaBackground", fill);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(QRectF(rect()), theme::kRadiusS, theme::kRadiusS);
  }

 private:
  QColor fill_;
};

}  // namespace

ToastArea::ToastArea(QWidget* parent) : QWidget(parent) {
  setObjectName("toastArea");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(theme::kSpaceXS);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  hide();
}

ToastArea::~ToastArea() = default;

void ToastArea::styleRow(Entry& entry, Kind kind) {
  using theme::Role;
  Role fill = Role::Text, ink = Role::Surface;
  switch (kind) {
    case Kind::Info:
      fill = Role::Text;
      ink = Role::Surface;
      break;
    case Kind::Success:
      fill = Role::Success;
      ink = Role::OnAccent;
      break;
    case Kind::Warning:
      fill = Role::Warning;
      ink = Role::OnAccent;
      break;
    case Kind::Error:
      fill = Role::Danger;
      ink = Role::OnDanger;
      break;
  }
  static_cast<ToastRow*>(entry.row)->setFill(theme::color(fill));
  theme::styleLabel(entry.label, theme::TextStyle::BodyStrong, ink);
}

void ToastArea::showToast(const QString& id, const QString& text, Kind kind, int durationMs) {
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) {
    Entry entry;
    entry.id = id;
    auto* row = new ToastRow(this);
    row->setObjectName("toast_" + id);
    row->setProperty("korviaToastId", id);
    entry.row = row;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(theme::kSpaceM, theme::kSpaceS, theme::kSpaceM, theme::kSpaceS);
    entry.label = new QLabel(row);
    entry.label->setObjectName("toastText");
    entry.label->setWordWrap(true);
    entry.label->setTextFormat(Qt::PlainText);
    entry.label->setAlignment(Qt::AlignCenter);
    entry.label->setTextInteractionFlags(Qt::NoTextInteraction);
    line->addWidget(entry.label);
    entry.timer = new QTimer(row);
    entry.timer->setSingleShot(true);
    QObject::connect(entry.timer, &QTimer::timeout, this, [this, id] { hideToast(id); });
    column_->addWidget(row);
    entries_.push_back(entry);
    it = entries_.end() - 1;
  }
  it->label->setText(text);
  styleRow(*it, kind);
  it->row->show();
  it->timer->stop();
  if (durationMs > 0) it->timer->start(durationMs);
  show();
  updateGeometry();
}

void ToastArea::hideToast(const QString& id) {
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) return;
  QWidget* row = it->row;
  entries_.erase(it);
  column_->removeWidget(row);
  row->hide();
  row->deleteLater();
  if (entries_.empty()) hide();
  updateGeometry();
}

void ToastArea::hideAll() {
  while (!entries_.empty()) hideToast(entries_.front().id);
}

QStringList ToastArea::shownTexts() const {
  QStringList texts;
  for (const auto& e : entries_) texts << e.label->text();
  return texts;
}

QWidget* ToastArea::toastWidget(const QString& id) const {
  for (const auto& e : entries_)
    if (e.id == id) return e.row;
  return nullptr;
}

}  // namespace ui
