#pragma once

class QLabel;
class QPushButton;
class QWidget;

// The look the session's small dialogs share: white background, centred message, flat buttons.
namespace session::dialogstyle {
void whiteBackground(QWidget* window);
void messageFont(QLabel* label);
void primaryButton(QPushButton* button);
void secondaryButton(QPushButton* button);
}  // namespace session::dialogstyle
