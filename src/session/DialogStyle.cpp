/*
 * Themes a dialog window and lays out its message, then styles the buttons a caller adds to the
 * returned column.
 */
#include "session/DialogStyle.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/Theme.h"

namespace session::dialogstyle {

MessageColumn messageColumn(QWidget* window, const QMargins& margins, int spacing) {
  using ui::theme::Role;
  // The theme's surface and text, whatever the desktop's palette.
  window->setAutoFillBackground(true);
  QPalette pal = ui::theme::palette();
  // setColor changes one group at a time, so without Inactive the background could change when the
  // window loses focus.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::Window, ui::theme::color(Role::Surface));
  }
  window->setPalette(pal);
  // The window must not have a layout yet, since Qt refuses a second one. It owns the column and
  // label, so the returned pointers die with it.
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(margins);
  column->setSpacing(spacing);
  auto* message = new QLabel(window);
  message->setWordWrap(true);
  message->setAlignment(Qt::AlignCenter);
  ui::theme::styleLabel(message, ui::theme::TextStyle::Body);
  column->addWidget(message, 1);
  return {column, message};
}

// The dialogs' buttons: the theme's two kinds, as every dialog frame draws them.
void primaryButton(QPushButton* button) {
  button->setMinimumWidth(120);
  button->setCursor(Qt::PointingHandCursor);
  ui::theme::styleButton(button, ui::theme::ButtonKind::Primary);
}

void secondaryButton(QPushButton* button) {
  // Matches the primary button's minimum, so short labels leave both kinds equally wide at least;
  // longer text can still widen either.
  button->setMinimumWidth(120);
  button->setCursor(Qt::PointingHandCursor);
  ui::theme::styleButton(button, ui::theme::ButtonKind::Secondary);
}

}  // namespace session::dialogstyle
