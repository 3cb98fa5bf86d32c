#include "session/DialogStyle.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace session::dialogstyle {

MessageColumn messageColumn(QWidget* window, const QMargins& margins, int spacing) {
  window->setAutoFillBackground(true);
  QPalette pal = window->palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, QColor(34, 34, 34));
  window->setPalette(pal);
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(margins);
  column->setSpacing(spacing);
  auto* message = new QLabel(window);
  message->setWordWrap(true);
  message->setAlignment(Qt::AlignCenter);
  QFont font = message->font();
  font.setPixelSize(15);
  message->setFont(font);
  column->addWidget(message, 1);
  return {column, message};
}

void primaryButton(QPushButton* button) {
  button->setFlat(true);
  button->setMinimumSize(120, 34);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(
      "QPushButton { background: rgb(38, 110, 245); color: white; border: none;"
      " border-radius: 6px; padding: 6px 18px; font-size: 14px; }"
      "QPushButton:pressed { background: rgb(28, 90, 210); }");
}

void secondaryButton(QPushButton* button) {
  button->setFlat(true);
  button->setMinimumSize(120, 34);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(
      "QPushButton { background: rgb(238, 240, 243); color: rgb(34, 34, 34); border: none;"
      " border-radius: 6px; padding: 6px 18px; font-size: 14px; }"
      "QPushButton:pressed { background: rgb(220, 223, 228); }");
}

}  // namespace session::dialogstyle
