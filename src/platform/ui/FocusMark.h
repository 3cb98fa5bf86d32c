#pragma once

class QWidget;

namespace ui {

// Lets the keyboard reach a control drawn without a frame (an icon button) and marks it while it
// has the keyboard focus: a ring drawn around it on its parent, whatever the style sheet says.
void markKeyboardFocus(QWidget* control);

// The ring shown around a control while it has the keyboard focus, or null (tests).
QWidget* focusRingOf(const QWidget* control);

}  // namespace ui
