#pragma once

#include <QMargins>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The look the session's small dialogs share: the theme's surface, a centred message, the
// theme's primary and secondary buttons.
namespace session::dialogstyle {
// The window's white content: a column with the message on top, centred and wrapping, taking
// the room the buttons below it leave.
struct MessageColumn {
  QVBoxLayout* column;
  QLabel* message;
};
MessageColumn messageColumn(QWidget* window, const QMargins& margins, int spacing);
void primaryButton(QPushButton* button);
void secondaryButton(QPushButton* button);
}  // namespace session::dialogstyle
