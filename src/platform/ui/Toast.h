#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace ui {

// A slot in a page's layout: a toast takes room, never covers content. Empty, it takes no room;
// each toast shown is a row of its own (newest last), and the page's layout moves what is below
// it. A toast with the id of one already shown replaces its text and restarts its time.
class ToastArea : public QWidget {
 public:
  enum class Kind { Info, Success, Warning, Error };
  explicit ToastArea(QWidget* parent = nullptr);
  ~ToastArea() override;

  // durationMs <= 0 keeps the toast until hidden.
  void showToast(const QString& id, const QString& text, Kind kind, int durationMs = 3000);
  void hideToast(const QString& id);
  void hideAll();
  QStringList shownTexts() const;
  // The row showing the toast of `id`, or null (tests).
  QWidget* toastWidget(const QString& id) const;

 private:
  struct Entry {
    QString id;
    QWidget* row = nullptr;
    QLabel* label = nullptr;
    QTimer* timer = nullptr;
  };
  void styleRow(Entry& entry, Kind kind);

  QVBoxLayout* column_ = nullptr;
  std::vector<Entry> entries_;
};

}  // namespace ui
