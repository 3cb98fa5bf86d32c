#pragma once

#include <QString>
#include <string>

class QLabel;
class QPushButton;

namespace ui {
class DialogFrame;
}

namespace korvia::tipwindow {

// The parts of a two-button tip window, for the controller that owns it.
struct TwoButtonTip {
  QLabel* text = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* confirm = nullptr;
};

// Fills a tip window's frame the way every two-button tip looks: titled with the program's name,
// the text as the frame's message above Cancel and the confirm button in its button box; the
// confirm button is the default. The buttons carry the given identifiers and are not connected
// yet (the controller closes the window).
TwoButtonTip buildTwoButtonTip(ui::DialogFrame* frame, const QString& text,
                               const QString& cancelTitle, const std::string& cancelIdentifier,
                               const QString& confirmTitle, const std::string& confirmIdentifier);

}  // namespace korvia::tipwindow
