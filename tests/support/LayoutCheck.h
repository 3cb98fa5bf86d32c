#pragma once

// Checks over a shown widget tree that find what a user would see as broken: a control cut by
// its parent's edge, two controls lying over each other, a text that does not fit, a wrapped
// text that ends in a word alone on its last line, and text too faint against what is behind it.
// Each problem is one readable line naming the widgets.
//
// Dynamic properties the checks honour:
//   "korviaOverlay" = true     the widget floats over its siblings on purpose (toast, badge,
//                              focus ring, floating control)
//   "korviaElides" = true      the label shortens its text itself (an ellipsis)
//   "korviaBackground" = QColor the colour the widget paints behind its children

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/Label.h"
#include "platform/ui/StyledView.h"
#include "platform/ui/Theme.h"

namespace testsupport {

// "ClassName#objectName" (the object name only when there is one).
inline std::string widgetName(const QWidget* w) {
  if (!w) return "(none)";
  std::string name = w->metaObject()->className();
  if (!w->objectName().isEmpty()) name += "#" + w->objectName().toStdString();
  return name;
}

inline std::string rectText(const QRect& r) {
  std::ostringstream out;
  out << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
  return out.str();
}

namespace layoutcheck {

// Qt's own parts of a composite control (scroll bars, viewports, a combo box's frame) are laid
// out by Qt and scrolled contents lie partly outside on purpose.
inline bool isQtInternal(const QWidget* w) { return w->objectName().startsWith("qt_"); }

inline bool scrolledContent(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  if (!parent) return false;
  const QWidget* area = parent->parentWidget();
  auto* scroll = qobject_cast<const QAbstractScrollArea*>(area);
  return scroll && scroll->viewport() == parent;
}

inline bool flagged(const QWidget* w, const char* property) {
  return w->property(property).toBool();
}

inline bool shown(const QWidget* w) { return w->isVisible() && !w->size().isEmpty(); }

// Whether the label's text is cut: wider or taller than the room it has.
inline bool labelClipped(const QLabel* label) {
  if (label->text().isEmpty() || flagged(label, "korviaElides")) return false;
  QRect room = label->contentsRect();
  int margin = label->margin() * 2;
  room.adjust(0, 0, -margin, -margin);
  if (label->wordWrap()) {
    int need = label->heightForWidth(label->width());
    if (need < 0) need = label->sizeHint().height();
    return need > label->height() + 1;
  }
  QSize need = label->sizeHint();
  return need.width() > label->width() + 1 || need.height() > label->height() + 1;
}

// The width a label lays its text out in: its contents less its margin and indent, or the
// narrower measure a ui::BalancedLabel chooses itself.
inline int labelTextWidth(const QLabel* label) {
  if (auto* balanced = dynamic_cast<const ui::BalancedLabel*>(label)) return balanced->measure();
  QRect room = label->contentsRect().adjusted(label->margin(), 0, -label->margin(), 0);
  int indent = label->indent();
  if (indent < 0 && label->frameWidth() > 0)
    indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - label->margin();
  if (indent > 0 && (label->alignment() & (Qt::AlignLeft | Qt::AlignRight)))
    room.setWidth(room.width() - indent);
  return room.width();
}

// The words of a text: runs between spaces. A no-break space counts as a space here: what it
// keeps on one line are still two words.
inline int wordsIn(const QString& text) {
  return int(text.split(QRegularExpression(R"(\s+)"), Qt::SkipEmptyParts).size());
}

// The last line of the first paragraph of a wrapped label's text that ends in a word alone on
// a line of its own ("minute." under a full line), as the label lays the text out; empty when
// there is none. Only a paragraph of three words or more is judged (two words on two lines
// are a label too narrow, not a word left behind), and only a line broken at a space (a path
// broken at a slash leaves no word alone); scripts written without spaces are never judged.
inline QString loneLastWord(const QLabel* label) {
  if (!label->wordWrap() || label->text().isEmpty() || flagged(label, "korviaElides")) return {};
  const QString text = label->text();
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  QTextDocument document;
  document.setDefaultFont(label->font());
  document.setDocumentMargin(0);
  // A label breaks lines between words only (a word longer than the line overflows it).
  QTextOption option = document.defaultTextOption();
  option.setWrapMode(QTextOption::WordWrap);
  document.setDefaultTextOption(option);
  if (rich) {
    document.setHtml(text);
  } else {
    document.setPlainText(text);
  }
  document.setTextWidth(labelTextWidth(label));
  (void)document.size();  // lays the text out
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextLayout* lines = block.layout();
    const QString paragraph = block.text();
    if (!lines || lines->lineCount() < 2 || wordsIn(paragraph) < 3) continue;
    const QTextLine last = lines->lineAt(lines->lineCount() - 1);
    const QString lastText = paragraph.mid(last.textStart(), last.textLength());
    if (last.textStart() > 0 && paragraph.at(last.textStart() - 1).isSpace() &&
        wordsIn(lastText) == 1) {
      return lastText.trimmed();
    }
  }
  return {};
}

inline void collectLayout(QWidget* w, std::vector<std::string>& out) {
  if (QLabel* label = qobject_cast<QLabel*>(w); label && label->isVisible()) {
    if (const QString word = loneLastWord(label); !word.isEmpty()) {
      const QString start = label->text().left(40).replace(QLatin1Char('\n'), QLatin1Char(' '));
      out.push_back("a word alone on the last line: " + widgetName(label) + " \"" +
                    start.toStdString() + "\" ends in \"" + word.toStdString() + "\" at " +
                    std::to_string(labelTextWidth(label)) + " wide");
    }
  }
  if (QLabel* label = qobject_cast<QLabel*>(w); label && labelClipped(label)) {
    QSize need = label->wordWrap() ? QSize(label->width(), label->heightForWidth(label->width()))
                                   : label->sizeHint();
    out.push_back("text cut: " + widgetName(label) + " \"" + label->text().left(40).toStdString() +
                  "\" needs " + std::to_string(need.width()) + "x" + std::to_string(need.height()) +
                  ", has " + std::to_string(label->width()) + "x" +
                  std::to_string(label->height()));
  }
  std::vector<QWidget*> children;
  for (QObject* o : w->children()) {
    auto* child = qobject_cast<QWidget*>(o);
    if (!child || child->isWindow() || !shown(child) || isQtInternal(child)) continue;
    children.push_back(child);
  }
  QRect inside = w->rect();
  for (QWidget* child : children) {
    if (!scrolledContent(child) && !flagged(child, "korviaOverlay") &&
        !inside.contains(child->geometry())) {
      out.push_back("outside its parent: " + widgetName(child) + " at " +
                    rectText(child->geometry()) + " in " + widgetName(w) + " of " +
                    rectText(inside));
    }
  }
  for (size_t i = 0; i < children.size(); ++i) {
    for (size_t j = i + 1; j < children.size(); ++j) {
      QWidget* a = children[i];
      QWidget* b = children[j];
      if (flagged(a, "korviaOverlay") || flagged(b, "korviaOverlay")) continue;
      if (scrolledContent(a) || scrolledContent(b)) continue;
      if (a->geometry().intersects(b->geometry())) {
        out.push_back("overlap: " + widgetName(a) + " at " + rectText(a->geometry()) + " and " +
                      widgetName(b) + " at " + rectText(b->geometry()) + " in " + widgetName(w));
      }
    }
  }
  for (QWidget* child : children) collectLayout(child, out);
}

// An opaque colour: `top` over `below`.
inline QColor over(const QColor& top, const QColor& below) {
  double a = top.alphaF();
  return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a),
                          top.greenF() * a + below.greenF() * (1 - a),
                          top.blueF() * a + below.blueF() * (1 - a));
}

// What a widget paints behind its own children, if anything (may be translucent).
inline std::optional<QColor> ownBackground(const QWidget* w) {
  QVariant declared = w->property("korviaBackground");
  if (declared.isValid() && declared.canConvert<QColor>()) return declared.value<QColor>();
  if (auto* styled = dynamic_cast<const ui::StyledView*>(w)) {
    if (styled->backgroundColor().alpha() > 0) return styled->backgroundColor();
    return std::nullopt;
  }
  if (w->isWindow() || w->autoFillBackground()) return w->palette().color(w->backgroundRole());
  // A style sheet with a background paints the background role the sheet put in the palette.
  if (w->testAttribute(Qt::WA_StyledBackground) &&
      (w->styleSheet().contains("background") ||
       (w->parentWidget() && w->parentWidget()->styleSheet().contains("background")))) {
    QColor c = w->palette().color(w->backgroundRole());
    if (c.alpha() > 0 && w->styleSheet().contains("background")) return c;
  }
  return std::nullopt;
}

// The colour seen behind a widget: the nearest painting ancestors', blended down to the window.
inline QColor effectiveBackground(const QWidget* w) {
  std::vector<QColor> layers;
  for (const QWidget* at = w; at; at = at->parentWidget()) {
    if (auto c = ownBackground(at)) {
      layers.push_back(*c);
      if (c->alpha() == 255) break;
    }
    if (at->isWindow()) break;
  }
  QColor result = layers.empty() || layers.back().alpha() < 255
                      ? QApplication::palette().color(QPalette::Window)
                      : layers.back();
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) result = over(*it, result);
  return result;
}

// The colour of a link inside a rich text (an explicit colour in the markup, else the palette's).
inline QColor linkColour(const QWidget* w, const QString& html) {
  static const QRegularExpression explicitColour(
      R"(<a[^>]*style\s*=\s*["'][^"']*color\s*:\s*(#[0-9a-fA-F]{3,8}|[a-z]+))");
  auto match = explicitColour.match(html);
  if (match.hasMatch()) return QColor(match.captured(1));
  return w->palette().color(QPalette::Link);
}

inline void collectContrast(QWidget* w, double minimum, std::vector<std::string>& out) {
  auto check = [&](const QColor& ink, const QColor& paper, const std::string& what) {
    QColor text = over(ink, paper);
    double ratio = ui::theme::contrastRatio(text, paper);
    if (ratio + 1e-9 < minimum) {
      std::ostringstream line;
      line.precision(2);
      line << std::fixed << "low contrast " << ratio << ":1: " << widgetName(w) << " " << what
           << " text " << text.name().toStdString() << " on " << paper.name().toStdString();
      out.push_back(line.str());
    }
  };
  if (shown(w) && w->isEnabled()) {
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
      QColor paper = effectiveBackground(label);
      QString text = label->text();
      bool rich = label->textFormat() == Qt::RichText ||
                  (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
      check(label->palette().color(QPalette::WindowText), paper,
            "\"" + text.left(30).toStdString() + "\"");
      if (rich && text.contains("<a ", Qt::CaseInsensitive)) {
        check(linkColour(label, text), paper, "link in \"" + text.left(30).toStdString() + "\"");
      }
      // An explicit colour in the markup.
      static const QRegularExpression fontColour(R"(color\s*[:=]\s*["']?(#[0-9a-fA-F]{6}))");
      auto it = fontColour.globalMatch(text);
      while (rich && it.hasNext()) {
        check(QColor(it.next().captured(1)), paper, "coloured span");
      }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w);
               button && !button->text().isEmpty()) {
      QColor paper = effectiveBackground(button);
      auto* push = qobject_cast<QPushButton*>(button);
      bool filled = push && !push->isFlat() &&
                    ui::theme::buttonKind(push) != ui::theme::ButtonKind::Link &&
                    !push->styleSheet().contains("transparent");
      if (filled) paper = over(button->palette().color(QPalette::Button), paper);
      QPalette::ColorRole role =
          qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)
              ? QPalette::WindowText
              : QPalette::ButtonText;
      check(button->palette().color(role), paper,
            "button \"" + button->text().left(30).toStdString() + "\"");
    }
  }
  for (QObject* o : w->children()) {
    auto* child = qobject_cast<QWidget*>(o);
    if (child && !child->isWindow() && child->isVisible()) collectContrast(child, minimum, out);
  }
}

}  // namespace layoutcheck

// Problems over the visible widget tree under `root`: a visible child outside its parent's
// visible rectangle; two visible siblings overlapping unless one has "korviaOverlay" = true; a
// QLabel whose text does not fit unless it has "korviaElides" = true; a wrapped QLabel whose
// text ends a paragraph in a word alone on a line (loneLastWord).
inline std::vector<std::string> layoutProblems(QWidget* root) {
  std::vector<std::string> out;
  if (root && root->isVisible()) layoutcheck::collectLayout(root, out);
  return out;
}

// Every visible, enabled QLabel (and button text) whose text colour against its effective
// background (nearest ancestor that paints: "korviaBackground", a StyledView, autoFillBackground,
// a style sheet's background, or the window's palette) has a WCAG contrast ratio below
// `minimum`.
inline std::vector<std::string> contrastProblems(QWidget* root, double minimum = 4.5) {
  std::vector<std::string> out;
  if (root && root->isVisible()) layoutcheck::collectContrast(root, minimum, out);
  return out;
}

// A typical dark desktop palette, as a dark platform theme gives the application before the app
// sets its own.
inline QPalette darkDesktopPalette() {
  QPalette p;
  auto all = [&p](QPalette::ColorRole role, const QColor& c) {
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      p.setColor(group, role, c);
  };
  all(QPalette::Window, QColor(53, 53, 53));
  all(QPalette::WindowText, Qt::white);
  all(QPalette::Base, QColor(35, 35, 35));
  all(QPalette::AlternateBase, QColor(53, 53, 53));
  all(QPalette::ToolTipBase, QColor(25, 25, 25));
  all(QPalette::ToolTipText, Qt::white);
  all(QPalette::PlaceholderText, QColor(160, 160, 160));
  all(QPalette::Text, Qt::white);
  all(QPalette::Button, QColor(53, 53, 53));
  all(QPalette::ButtonText, Qt::white);
  all(QPalette::BrightText, Qt::red);
  all(QPalette::Light, QColor(80, 80, 80));
  all(QPalette::Midlight, QColor(66, 66, 66));
  all(QPalette::Mid, QColor(44, 44, 44));
  all(QPalette::Dark, QColor(35, 35, 35));
  all(QPalette::Shadow, QColor(20, 20, 20));
  all(QPalette::Link, QColor(42, 130, 218));
  all(QPalette::LinkVisited, QColor(130, 100, 220));
  all(QPalette::Highlight, QColor(42, 130, 218));
  all(QPalette::HighlightedText, QColor(35, 35, 35));
  return p;
}

// Sets a palette on the application for a scope (a dark desktop's, for one check) and puts the
// previous one back.
class ScopedAppPalette {
 public:
  explicit ScopedAppPalette(const QPalette& palette) : previous_(QApplication::palette()) {
    QApplication::setPalette(palette);
  }
  ~ScopedAppPalette() { QApplication::setPalette(previous_); }
  ScopedAppPalette(const ScopedAppPalette&) = delete;
  ScopedAppPalette& operator=(const ScopedAppPalette&) = delete;

 private:
  QPalette previous_;
};

}  // namespace testsupport
