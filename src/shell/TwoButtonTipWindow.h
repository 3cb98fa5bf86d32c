#pragma once

#include <QString>
#include <string>

class QLabel;
class QPushButton;
class QWidget;

namespace korvia::tipwindow {

// The parts of a two-button tip window, for the controller that owns it.
struct TwoButtonTip {
  QLabel* text = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* confirm = nullptr;
};

// Fills a tip window the way every two-button tip looks: titled with the program's name, white,
// a wrapping 14-pixel text above Cancel and the confirm button at the bottom right; the confirm
// button is the default. The buttons carry the given identifiers and are not connected yet.
TwoButtonTip buildTwoButtonTip(QWidget* window, const QString& text, const QString& cancelTitle,
                               const std::string& cancelIdentifier, const QString& confirmTitle,
                               const std::string& confirmIdentifier);

}  // namespace korvia::tipwindow
