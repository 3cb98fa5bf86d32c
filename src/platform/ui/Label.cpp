/*
 * Builds plain-text labels and decides where their lines break or are cut. The factories dress a
 * new label with its font, colour and options. A BalancedLabel asks balancedMeasure for a width
 * when it paints and, if that is narrower than its room, draws the text itself instead of leaving
 * it to QLabel. An ElidedLabel keeps its text whole and shortens only what it paints.
 */
#include "platform/ui/Label.h"

#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/ui/PeerText.h"

namespace ui {

namespace {

// A template so that each factory gets its own label type back. The font starts from the label's
// current one, so only size and weight change.
template <typename Label>
Label* dressed(Label* label, int pixelSize, QFont::Weight weight, const QColor& colour,
               const LabelOptions& options) {
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  label->setFont(font);
  setTextColour(label, colour);
  if (options.alignment) label->setAlignment(options.alignment);
  if (!options.interactive) label->setTextInteractionFlags(Qt::NoTextInteraction);
  if (options.mouseTransparent) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

bool isOneWord(QStringView text) {
  text = text.trimmed();
  return !text.isEmpty() &&
         std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// Counts runs of characters between spaces, so leading, trailing and doubled spaces add nothing: "
// a  b " gives 2.
int wordsOf(QStringView text) {
  int words = 0;
  bool inWord = false;
  for (QChar c : text) {
    if (c.isSpace()) {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++words;
    }
  }
  return words;
}

// The text's paragraphs laid out in `width` as a word-wrapping label lays them out: how many
// lines they take, and, for the first paragraph that ends in a word alone on a line of its own
// (broken there at a space), how wide its line before that is.
struct WrappedLines {
  int count = 0;
  std::optional<double> widthBeforeLoneWord;
};

WrappedLines wrappedLines(const QStringList& paragraphs, const QFont& font, int width) {
  WrappedLines lines;
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  for (const QString& paragraph : paragraphs) {
    QTextLayout layout(paragraph, font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
      line.setLineWidth(width);
    layout.endLayout();
    const int count = std::max(1, layout.lineCount());
    lines.count += count;
    // Only the first lone word is recorded, but the loop goes on because the count must cover
    // every paragraph. Two words on two lines cannot be balanced, hence the minimum of three.
    if (lines.widthBeforeLoneWord || count < 2 || wordsOf(paragraph) < 3) continue;
    const QTextLine last = layout.lineAt(count - 1);
    const int start = last.textStart();
    // A last line that begins in the middle of a long word, or after a hyphen, has no space before
    // it and does not count as a lone word.
    if (start > 0 && paragraph.at(start - 1).isSpace() &&
        isOneWord(QStringView(paragraph).mid(start, last.textLength()))) {
      lines.widthBeforeLoneWord = layout.lineAt(count - 2).naturalTextWidth();
    }
  }
  return lines;
}

}  // namespace

int balancedMeasure(const QString& text, const QFont& font, int width) {
  const QStringList paragraphs = text.split(QLatin1Char('\n'));
  WrappedLines lines = wrappedLines(paragraphs, font, width);
  const int count = lines.count;
  int measure = width;
  // Each step takes the line before the lone word just too narrow for its last word, the
  // least that can bring that word down; a step that costs a line gives up.
  for (int step = 0; step < 16 && lines.widthBeforeLoneWord; ++step) {
    measure = std::min(measure - 1, int(std::ceil(*lines.widthBeforeLoneWord)) - 1);
    if (measure <= 0) return width;
    lines = wrappedLines(paragraphs, font, measure);
    if (lines.count > count) return width;
  }
  // A lone word still left after 16 steps means narrowing did not help, so the full width is kept.
  return lines.widthBeforeLoneWord ? width : measure;
}

QRect BalancedLabel::textRoom() const {
  return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

bool BalancedLabel::balances() const {
  const bool plain = textFormat() == Qt::PlainText ||
                     (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text()));
  const bool indented = indent() > 0 || (indent() < 0 && frameWidth() > 0);
  return wordWrap() && plain && !indented && !buddy();
}

int BalancedLabel::measure() const {
  const int room = textRoom().width();
  // Wrapping, format, indent and buddy are not part of the cache key below; they are asked afresh
  // here, so changing them needs no reset.
  if (!balances()) return room;
  if (room != measuredRoom_ || text() != measuredText_ || font() != measuredFont_) {
    measuredRoom_ = room;
    measuredText_ = text();
    measuredFont_ = font();
    measured_ = balancedMeasure(measuredText_, measuredFont_, room);
  }
  return measured_;
}

void BalancedLabel::paintEvent(QPaintEvent* event) {
  QRect room = textRoom();
  const int spare = room.width() - measure();
  if (spare <= 0) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  drawFrame(&painter);
  // Resolves leading and trailing alignment for right-to-left layouts, so that the branches below
  // trim the correct side. The spare width comes off opposite the aligned edge, which keeps that
  // edge where it was.
  const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
  if (align & Qt::AlignRight) {
    room.setLeft(room.left() + spare);
  } else if (align & Qt::AlignHCenter) {
    // The second half is taken by subtraction so that an odd spare is removed whole: 7 becomes 3
    // on the left and 4 on the right.
    room.adjust(spare / 2, 0, -(spare - spare / 2), 0);
  } else {
    room.setRight(room.right() - spare);
  }
  QStyleOption option;
  option.initFrom(this);
  style()->drawItemText(&painter, room, int(align | Qt::TextWordWrap), option.palette, isEnabled(),
                        text(), foregroundRole());
}

QLabel* textLabel(QWidget* parent, const QString& text, int pixelSize, QFont::Weight weight,
                  const QColor& colour, const LabelOptions& options) {
  auto* label = dressed(new BalancedLabel(parent), pixelSize, weight, colour, options);
  label->setText(text);
  return label;
}

ElidedLabel* elidedTextLabel(QWidget* parent, int pixelSize, QFont::Weight weight,
                             const QColor& colour, const LabelOptions& options) {
  return dressed(new ElidedLabel(parent), pixelSize, weight, colour, options);
}

void setTextColour(QWidget* view, const QColor& colour) {
  if (!view) return;
  // Works on a copy of the view's palette, so its other colours stay as they are.
  QPalette palette = view->palette();
  palette.setColor(QPalette::WindowText, colour);
  view->setPalette(palette);
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setProperty("korviaElides", true);
  setTextFormat(Qt::PlainText);
}

void ElidedLabel::setWholeText(const QString& text) {
  setText(text);
  setToolTip(plainToolTip(text));
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  const QRect area = contentsRect();
  const Qt::Alignment align = alignment() ? alignment() : (Qt::AlignLeft | Qt::AlignVCenter);
  // Elided afresh at each paint from the whole text, so a label that grows shows more of it again.
  p.drawText(area, int(align | Qt::TextSingleLine),
             fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

}  // namespace ui
