#include "platform/ui/Toast.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ui/PeerText.h"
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

// Where each line of `text` laid out `width` wide starts and how long it is: lines break
// between words, and inside a word only when it is longer than a line.
std::vector<std::pair<int, int>> lineSpans(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  std::vector<std::pair<int, int>> spans;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    spans.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return spans;
}

// The toast's text in at most `lines` lines, centred. Lines are balanced: of the widths that
// give the text as few lines, the narrowest is taken, so no line ends in a word left alone. A
// text that needs more lines is cut with an ellipsis at the end of the last one. text() stays
// whole.
class ToastText : public QLabel {
 public:
  ToastText(int lines, QWidget* parent) : QLabel(parent), lines_(std::max(1, lines)) {
    setProperty("korviaElides", true);
    setTextFormat(Qt::PlainText);
  }
  // As tall as the lines the text takes at the width, at most `lines`.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const int taken = text().isEmpty() ? 1 : int(lineSpans(text(), font(), width).size());
    return std::clamp(taken, 1, lines_) * fontMetrics().lineSpacing();
  }
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(text()), fontMetrics().lineSpacing()};
  }
  QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QRect area = contentsRect();
    const QString whole = text();
    if (area.width() <= 0 || whole.isEmpty()) return;
    auto spans = lineSpans(whole, font(), area.width());
    QStringList shown;
    if (int(spans.size()) > lines_) {
      for (int i = 0; i + 1 < lines_; ++i) shown << whole.mid(spans[i].first, spans[i].second);
      shown << fontMetrics().elidedText(whole.mid(spans[lines_ - 1].first).simplified(),
                                        Qt::ElideRight, area.width());
    } else {
      if (spans.size() > 1) {
        // The narrowest width that still holds the text in as many lines.
        int low = 1, high = area.width();
        while (low < high) {
          const int mid = (low + high) / 2;
          if (lineSpans(whole, font(), mid).size() == spans.size()) {
            high = mid;
          } else {
            low = mid + 1;
          }
        }
        spans = lineSpans(whole, font(), high);
      }
      for (const auto& [start, length] : spans) shown << whole.mid(start, length);
    }
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    const int step = fontMetrics().lineSpacing();
    int y = area.top() + (area.height() - int(shown.size()) * step) / 2;
    for (const QString& line : shown) {
      p.drawText(QRect(area.left(), y, area.width(), step),
                 int(Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine), line.trimmed());
      y += step;
    }
  }

 private:
  int lines_;
};

}  // namespace

ToastArea::ToastArea(QWidget* parent, int lines) : QWidget(parent), lines_(std::max(1, lines)) {
  setObjectName("toastArea");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

ToastArea::~ToastArea() = default;

int ToastArea::reservedHeight() const {
  const QMargins margins = contentsMargins();
  return margins.top() + margins.bottom() + 2 * theme::kSpaceS +
         lines_ * QFontMetrics(theme::font(theme::TextStyle::BodyStrong)).lineSpacing();
}

QSize ToastArea::sizeHint() const { return {QWidget::sizeHint().width(), reservedHeight()}; }

QSize ToastArea::minimumSizeHint() const {
  return {QWidget::minimumSizeHint().width(), reservedHeight()};
}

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
  if (shown_ && shown_->id != id) hideToast(shown_->id);
  if (!shown_) {
    Entry entry;
    entry.id = id;
    auto* row = new ToastRow(this);
    row->setObjectName("toast_" + id);
    row->setProperty("korviaToastId", id);
    entry.row = row;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(theme::kSpaceM, theme::kSpaceS, theme::kSpaceM, theme::kSpaceS);
    entry.label = new ToastText(lines_, row);
    entry.label->setObjectName("toastText");
    entry.label->setTextInteractionFlags(Qt::NoTextInteraction);
    line->addWidget(entry.label);
    entry.timer = new QTimer(row);
    entry.timer->setSingleShot(true);
    QObject::connect(entry.timer, &QTimer::timeout, this, [this, id] { hideToast(id); });
    // As tall as its text; the slot's room below a short one stays empty.
    column_->addWidget(row, 0, Qt::AlignTop);
    shown_ = entry;
  }
  shown_->label->setText(text);
  shown_->label->setToolTip(plainToolTip(text));
  styleRow(*shown_, kind);
  shown_->row->show();
  shown_->timer->stop();
  if (durationMs > 0) shown_->timer->start(durationMs);
}

void ToastArea::hideToast(const QString& id) {
  if (!shown_ || shown_->id != id) return;
  QWidget* row = shown_->row;
  shown_.reset();
  column_->removeWidget(row);
  row->hide();
  row->deleteLater();
}

void ToastArea::hideAll() {
  if (shown_) hideToast(shown_->id);
}

QStringList ToastArea::shownTexts() const {
  return shown_ ? QStringList{shown_->label->text()} : QStringList{};
}

QWidget* ToastArea::toastWidget(const QString& id) const {
  return shown_ && shown_->id == id ? shown_->row : nullptr;
}

}  // namespace ui
