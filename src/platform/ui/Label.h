#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

class QWidget;

namespace ui {

// How a plain text label takes part beyond showing its text.
struct LabelOptions {
  // Where the text sits in the label; QLabel's own (left, vertically centred) when empty.
  Qt::Alignment alignment = {};
  // False: no selection and no links to follow (the text is only read).
  bool interactive = true;
  // True: clicks and hovering go to the view beneath, as if the label were not there.
  bool mouseTransparent = false;
};

// A label of plain text in a pixel-sized font of the given weight (the family its parent has) and
// a text colour of its own; a BalancedLabel, so that it wraps well where it is told to wrap.
QLabel* textLabel(QWidget* parent, const QString& text, int pixelSize, QFont::Weight weight,
                  const QColor& colour, const LabelOptions& options = {});

// The width, at most `width`, to lay out wrapped plain text in so that no paragraph of three
// words or more ends in a word alone on its last line: narrower only where that brings the word
// before down beside it without taking another line, else `width` itself.
int balancedMeasure(const QString& text, const QFont& font, int width);

// A QLabel that, while it wraps plain text, draws it in the balancedMeasure of its room: no
// paragraph ends in a word alone on a line ("minute." under a full line), whatever the language,
// the scale or a number put into the text. Its text, size and height are a QLabel's; only where
// the lines break differs. Rich text, an indent or a mnemonic are drawn as QLabel draws them.
class BalancedLabel : public QLabel {
 public:
  explicit BalancedLabel(QWidget* parent = nullptr) : QLabel(parent) {}
  BalancedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}
  // The width the text is laid out in: its room's, or less where that keeps a word from standing
  // alone.
  int measure() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect textRoom() const;
  bool balances() const;

  mutable QString measuredText_;
  mutable QFont measuredFont_;
  mutable int measuredRoom_ = -1;
  mutable int measured_ = 0;
};

class ElidedLabel;
// The same as an ElidedLabel (below): one line, cut to the room it is given.
ElidedLabel* elidedTextLabel(QWidget* parent, int pixelSize, QFont::Weight weight,
                             const QColor& colour, const LabelOptions& options = {});

// The colour a label (or any view drawing window text) writes its text in.
void setTextColour(QWidget* view, const QColor& colour);

// A one-line label of plain text that cuts its text with an ellipsis to the room the layout
// gives it, so a long name never runs under the controls beside it. text() stays whole; the
// layout check is told that the label elides. Its minimum width is nothing: the layout decides
// its room. A peer's text goes in through ui::peerLine (PeerText.h).
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  // The text, and the whole of it as the tool tip (shown as it stands, never as markup).
  void setWholeText(const QString& text);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
