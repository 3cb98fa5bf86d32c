#include "platform/ui/Label.h"

#include <QPainter>
#include <QPalette>

#include "platform/ui/PeerText.h"

namespace ui {

namespace {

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

}  // namespace

QLabel* textLabel(QWidget* parent, const QString& text, int pixelSize, QFont::Weight weight,
                  const QColor& colour, const LabelOptions& options) {
  auto* label = dressed(new QLabel(parent), pixelSize, weight, colour, options);
  label->setText(text);
  return label;
}

ElidedLabel* elidedTextLabel(QWidget* parent, int pixelSize, QFont::Weight weight,
                             const QColor& colour, const LabelOptions& options) {
  return dressed(new ElidedLabel(parent), pixelSize, weight, colour, options);
}

void setTextColour(QWidget* view, const QColor& colour) {
  if (!view) return;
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
  p.drawText(area, int(align | Qt::TextSingleLine),
             fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

}  // namespace ui
