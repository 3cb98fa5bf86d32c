#pragma once

#include <QString>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace ui {

// The one bottom bar of the pages: the network (its icon and its name, which always agree) on
// the left, then any trailing controls the page adds, then the settings gear at the right end.
// 36 points high, on the theme's surface with a hairline above.
class BottomBar : public QWidget {
 public:
  enum class Network { None, Wired, WiFi };
  static constexpr int kHeight = 36;

  explicit BottomBar(QWidget* parent = nullptr);

  // None hides the icon; an empty label hides the name. The label is the network's name as the
  // system reports it (an access point chooses its own): shown as one line of plain text.
  void setNetwork(Network kind, const QString& label);
  Network network() const { return network_; }
  // Adds a control before the gear (e.g. the files button).
  void addTrailing(QWidget* widget);
  QAbstractButton* gearButton() const;
  QLabel* networkIcon() const { return icon_; }
  QLabel* networkLabel() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QHBoxLayout* row_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* label_ = nullptr;
  QPushButton* gear_ = nullptr;
  int trailingIndex_ = 0;
  Network network_ = Network::None;
};

}  // namespace ui
