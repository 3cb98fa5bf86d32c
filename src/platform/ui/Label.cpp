#include "platform/ui/Label.h"

#include <QLabel>
#include <QPalette>

namespace ui {

QLabel* textLabel(QWidget* parent, const QString& text, int pixelSize, QFont::Weight weight,
                  const QColor& colour, const LabelOptions& options) {
  auto* label = new QLabel(text, parent);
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

void setTextColour(QWidget* view, const QColor& colour) {
  if (!view) return;
  QPalette palette = view->palette();
  palette.setColor(QPalette::WindowText, colour);
  view->setPalette(palette);
}

}  // namespace ui
