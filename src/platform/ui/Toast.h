#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace ui {

// A slot in a page's layout for its toasts: a toast takes room, never covers content, and moves
// nothing either. The slot keeps the room of a toast of `lines` lines whether one is shown or
// not, so a toast coming or going leaves every control where it was (a click aimed while one
// leaves lands where it was aimed). One toast at a time: a toast of another id replaces the one
// shown, one with the id shown replaces its text and restarts its time. Its text is centred
// in at most `lines` balanced lines; a text that needs more is cut with an ellipsis at the end
// of the last line, the whole of it being the toast's tool tip.
class ToastArea : public QWidget {
 public:
  enum class Kind { Info, Success, Warning, Error };
  explicit ToastArea(QWidget* parent = nullptr, int lines = 1);
  ~ToastArea() override;

  // durationMs <= 0 keeps the toast until hidden.
  void showToast(const QString& id, const QString& text, Kind kind, int durationMs = 3000);
  void hideToast(const QString& id);
  void hideAll();
  QStringList shownTexts() const;
  // The row showing the toast of `id`, or null (tests).
  QWidget* toastWidget(const QString& id) const;

  // As tall as a toast of its lines with the slot's margins, shown or not.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  struct Entry {
    QString id;
    QWidget* row = nullptr;
    QLabel* label = nullptr;
    QTimer* timer = nullptr;
  };
  void styleRow(Entry& entry, Kind kind);
  int reservedHeight() const;

  int lines_ = 1;
  QVBoxLayout* column_ = nullptr;
  std::optional<Entry> shown_;
};

}  // namespace ui
