/*
 * Turns a fixed table of role colours and text styles into what Qt widgets take: fonts, a palette,
 * button style sheets and drawn placeholder marks. Colours start in color() and flow from there
 * into the palette, the sheets and the painting, so a changed role reaches them all. applyTo()
 * installs the look on the application and first stores the palette it replaces, which
 * desktopPalette() hands out afterwards. styleButton() leaves a button's kind on the button as a
 * property, and buttonKind() reads it back.
 */
#include "platform/ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>

namespace ui::theme {

namespace {

// The dynamic property that carries a button's kind as a word. styleButton() writes it and
// buttonKind() compares it, so the words in both must stay the same.
constexpr const char* kButtonProperty = "korviaButton";

// The palette's sources. Text colours keep at least 4.5:1 against Window, Surface and SurfaceAlt
// (TextDisabled excepted, as disabled text is read by nobody); OnAccent/OnDanger the same on
// their fills (tests/ui checks the pairs).
QColor rgb(int r, int g, int b, int a = 255) { return QColor(r, g, b, a); }

}  // namespace

QColor color(Role role) {
  switch (role) {
    case Role::Window: return rgb(0xF3, 0xF5, 0xF8);
    case Role::Surface: return rgb(0xFF, 0xFF, 0xFF);
    case Role::SurfaceAlt: return rgb(0xEC, 0xEF, 0xF3);
    case Role::Border: return rgb(0xCF, 0xD5, 0xDD);
    case Role::Text: return rgb(0x1B, 0x22, 0x2C);
    case Role::TextSecondary: return rgb(0x55, 0x5F, 0x6B);
    case Role::TextDisabled: return rgb(0x9A, 0xA2, 0xAC);
    case Role::Accent: return rgb(0x1A, 0x62, 0xD2);
    case Role::OnAccent: return rgb(0xFF, 0xFF, 0xFF);
    case Role::Danger: return rgb(0xC4, 0x2B, 0x2B);
    case Role::OnDanger: return rgb(0xFF, 0xFF, 0xFF);
    case Role::DangerSoft: return rgb(0xFC, 0xEB, 0xEB);
    case Role::Success: return rgb(0x16, 0x7D, 0x46);
    case Role::Warning: return rgb(0xA8, 0x59, 0x05);
    // The one role that is not opaque: 0x73 is 115 of 255, about 45%.
    case Role::Overlay: return rgb(0x10, 0x18, 0x20, 0x73);
  }
  // Reached only by a value that has no case above; magenta makes such a role stand out on screen.
  return rgb(0xFF, 0x00, 0xFF);
}

QFont font(TextStyle style) {
  // Starting from the application's font keeps its family; size and weight are then set for the
  // style. The sizes are in pixels, so they replace the font's point size.
  QFont f = QApplication::font();
  switch (style) {
    case TextStyle::Title:
      f.setPixelSize(18);
      f.setWeight(QFont::DemiBold);
      break;
    case TextStyle::Heading:
      f.setPixelSize(15);
      f.setWeight(QFont::DemiBold);
      break;
    case TextStyle::Body:
      f.setPixelSize(13);
      f.setWeight(QFont::Normal);
      break;
    case TextStyle::BodyStrong:
      f.setPixelSize(13);
      f.setWeight(QFont::DemiBold);
      break;
    case TextStyle::Caption:
      f.setPixelSize(12);
      f.setWeight(QFont::Normal);
      break;
    case TextStyle::Small:
      f.setPixelSize(11);
      f.setWeight(QFont::Normal);
      break;
  }
  return f;
}

QPalette palette() {
  QPalette p;
  // Writes one colour to all three groups, Disabled included, so the exceptions for disabled
  // widgets have to come after these calls.
  auto all = [&p](QPalette::ColorRole role, const QColor& c) {
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      p.setColor(group, role, c);
    }
  };
  all(QPalette::Window, color(Role::Window));
  all(QPalette::WindowText, color(Role::Text));
  all(QPalette::Base, color(Role::Surface));
  all(QPalette::AlternateBase, color(Role::SurfaceAlt));
  all(QPalette::ToolTipBase, color(Role::Surface));
  all(QPalette::ToolTipText, color(Role::Text));
  all(QPalette::PlaceholderText, color(Role::TextSecondary));
  all(QPalette::Text, color(Role::Text));
  all(QPalette::Button, color(Role::Surface));
  all(QPalette::ButtonText, color(Role::Text));
  all(QPalette::BrightText, color(Role::OnAccent));
  all(QPalette::Light, color(Role::Surface));
  all(QPalette::Midlight, color(Role::SurfaceAlt));
  all(QPalette::Mid, color(Role::Border));
  all(QPalette::Dark, color(Role::TextDisabled));
  all(QPalette::Shadow, color(Role::TextSecondary));
  all(QPalette::Highlight, color(Role::Accent));
  all(QPalette::HighlightedText, color(Role::OnAccent));
  all(QPalette::Link, color(Role::Accent));
  all(QPalette::LinkVisited, color(Role::Accent));
  // Overrides what all() has just put into the Disabled group; moved above those calls, it would
  // be lost.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, color(Role::TextDisabled));
  }
  p.setColor(QPalette::Disabled, QPalette::Highlight, color(Role::Border));
  return p;
}

namespace {

// The full qualification is needed: inside this unnamed namespace a plain css() finds only this
// overload, which hides the one taking a QColor.
QString css(Role role) { return ui::theme::css(color(role)); }

// A fill mixed towards another colour (hover and pressed states).
QString mix(Role base, Role toward, double amount) {
  QColor a = color(base), b = color(toward);
  // Each channel moves in a straight line, from `base` at 0 to `toward` at 1. Surface to Border at
  // 0.5 takes red from 255 towards 207 and gives 231. Alpha is dropped, so this suits opaque roles
  // only.
  auto m = [amount](int x, int y) { return int(std::lround(x + (y - x) * amount)); };
  return QStringLiteral("rgb(%1, %2, %3)")
      .arg(m(a.red(), b.red()))
      .arg(m(a.green(), b.green()))
      .arg(m(a.blue(), b.blue()));
}

}  // namespace

QString css(const QColor& colour) {
  // Alpha is written on Qt's 0 to 255 scale, not the 0 to 1 of CSS on the web: Overlay becomes
  // rgba(16, 24, 32, 115).
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(colour.alpha());
}

QString buttonStyleSheet(ButtonKind kind) {
  if (kind == ButtonKind::Link) {
    return QStringLiteral(
               "QPushButton { background: transparent; border: none; padding: 2px 8px; color: %1; }"
               " QPushButton:hover, QPushButton:focus { text-decoration: underline; }"
               " QPushButton:disabled { color: %2; }")
        .arg(css(Role::Accent), css(Role::TextSecondary));
  }
  // These are the Secondary colours; Primary and Danger replace them below, while Link has
  // returned already with a sheet of its own.
  Role fill = Role::Surface, ink = Role::Text, edge = Role::Border, focus = Role::Accent;
  QString hover = mix(Role::Surface, Role::Border, 0.5);
  QString pressed = mix(Role::SurfaceAlt, Role::Border, 0.6);
  if (kind == ButtonKind::Primary) {
    fill = edge = Role::Accent;
    ink = Role::OnAccent;
    // The edge is Accent already, so a focus ring in Accent would not show; the dark text colour
    // does.
    focus = Role::Text;
    hover = mix(Role::Accent, Role::Text, 0.15);
    pressed = mix(Role::Accent, Role::Text, 0.3);
  } else if (kind == ButtonKind::Danger) {
    fill = edge = Role::Danger;
    ink = Role::OnDanger;
    focus = Role::Text;
    hover = mix(Role::Danger, Role::Text, 0.15);
    pressed = mix(Role::Danger, Role::Text, 0.3);
  }
  // Rules of equal weight are settled by order, the later one winning: pressed follows hover
  // because a pressed button is usually hovered too, and disabled comes last. Each arg() call
  // fills the lowest markers still left, so the calls below must keep the order of the numbers.
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
             " padding: 5px 16px; min-height: 20px; min-width: 56px; font-weight: 600;"
             " outline: none; }"
             " QPushButton:hover { background: %5; }"
             " QPushButton:pressed { background: %6; }"
             " QPushButton:focus { border-color: %7; }"
             " QPushButton:disabled { background: %8; color: %9; border-color: %10; }")
      .arg(css(fill), css(ink), css(edge))
      .arg(kRadiusS)
      .arg(hover, pressed, css(focus), css(Role::SurfaceAlt), css(Role::TextDisabled))
      .arg(css(Role::Border));
}

// No style sheet on the application: one there stops every widget's palette and font from
// reaching its children (in this Qt even with AA_UseStyleSheetPropagationInWidgetStyles, for
// children made after the parent's palette was set), and the screens rely on that inheritance.
// Menus, fields and tool tips take the palette; buttons carry their kind's own sheet.
namespace {
// Empty until applyTo() meets a palette other than the theme's. It is returned by reference so
// that applyTo() can fill it.
std::optional<QPalette>& desktop() {
  static std::optional<QPalette> palette;
  return palette;
}
}  // namespace

// With nothing stored, the application's current palette stands in; before applyTo() has run, that
// is still the one the theme would replace.
QPalette desktopPalette() { return desktop() ? *desktop() : QApplication::palette(); }

void applyTo(QApplication& app) {
  // Must come before setPalette() below overwrites what it reads. Where the theme's palette is
  // already in force, as on a repeated call, the stored one is kept rather than replaced by the
  // theme's own.
  if (app.palette() != palette()) desktop() = app.palette();
  // create() returns null for a style Qt does not have, and the current style then stays. The
  // application takes ownership of the new one.
  if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);
  app.setPalette(palette());
  // Tool tips have a palette of their own in Qt, so it is set separately.
  QToolTip::setPalette(palette());
}

void polish(QWidget* window) {
  if (!window) return;
  // Children without colours of their own inherit these from the window.
  window->setPalette(palette());
}

void styleButton(QAbstractButton* button, ButtonKind kind) {
  if (!button) return;
  const char* name = "secondary";
  switch (kind) {
    case ButtonKind::Primary: name = "primary"; break;
    case ButtonKind::Secondary: name = "secondary"; break;
    case ButtonKind::Danger: name = "danger"; break;
    case ButtonKind::Link: name = "link"; break;
  }
  button->setProperty(kButtonProperty, QString::fromLatin1(name));
  if (kind == ButtonKind::Link) button->setCursor(Qt::PointingHandCursor);
  // The button's own palette says the same as the sheet, so a window shown where the sheet is
  // not installed (a library's test) still reads well and the contrast check sees the truth.
  QPalette p = button->palette();
  // Leaves the Disabled group as the button's palette had it, so the enabled ink is not carried
  // over to a disabled button.
  auto set = [&p](QPalette::ColorRole role, const QColor& c) {
    p.setColor(QPalette::Active, role, c);
    p.setColor(QPalette::Inactive, role, c);
  };
  switch (kind) {
    case ButtonKind::Primary:
      set(QPalette::Button, color(Role::Accent));
      set(QPalette::ButtonText, color(Role::OnAccent));
      break;
    case ButtonKind::Danger:
      set(QPalette::Button, color(Role::Danger));
      set(QPalette::ButtonText, color(Role::OnDanger));
      break;
    case ButtonKind::Secondary:
      set(QPalette::Button, color(Role::Surface));
      set(QPalette::ButtonText, color(Role::Text));
      break;
    // Only the text is coloured, since a link's sheet makes its background transparent.
    case ButtonKind::Link: set(QPalette::ButtonText, color(Role::Accent)); break;
  }
  button->setPalette(p);
  button->setStyleSheet(buttonStyleSheet(kind));
}

ButtonKind buttonKind(const QAbstractButton* button) {
  // A null button, one never styled and one with an unknown word all end up as Secondary.
  QString name = button ? button->property(kButtonProperty).toString() : QString();
  if (name == "primary") return ButtonKind::Primary;
  if (name == "danger") return ButtonKind::Danger;
  if (name == "link") return ButtonKind::Link;
  return ButtonKind::Secondary;
}

void styleLabel(QLabel* label, TextStyle style, Role role) {
  if (!label) return;
  label->setFont(font(style));
  QPalette p = label->palette();
  // Disabled is left out so that a disabled label keeps its own text colour. Links take Accent
  // whatever role the text has.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::WindowText, color(role));
    p.setColor(group, QPalette::Text, color(role));
    p.setColor(group, QPalette::Link, color(Role::Accent));
    p.setColor(group, QPalette::LinkVisited, color(Role::Accent));
  }
  label->setPalette(p);
}

namespace {

enum class Mark { Display, Laptop, Picture };

// Picks a mark from words found anywhere in the name, in any case. The laptop words must be tried
// first: "YourDevice" also contains "device", which would make it a display. A name with none of
// the words gets the picture.
Mark markFor(const QString& name) {
  QString n = name.toLower();
  for (const char* laptop : {"yourdevice", "computer", "laptop", "local", "mac", "sender"}) {
    if (n.contains(QLatin1String(laptop))) return Mark::Laptop;
  }
  for (const char* display :
       {"receiver", "userbg", "desktop", "display", "monitor", "device", "screen", "tv"}) {
    if (n.contains(QLatin1String(display))) return Mark::Display;
  }
  return Mark::Picture;
}

}  // namespace

void paintPlaceholder(QPainter& painter, const QRectF& rect, const QString& assetName) {
  if (rect.isEmpty()) return;
  // Paired with restore() at the end, so the caller's pen, brush and render hints come back
  // unchanged.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The tile is the largest square that fits, centred: a 48 by 24 area gets a 24 pixel tile that
  // starts 12 from its left.
  double side = std::min(rect.width(), rect.height());
  QRectF tile(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  double radius = std::min<double>(kRadiusM, side * 0.2);
  painter.setPen(QPen(color(Role::Border), 1));
  painter.setBrush(color(Role::SurfaceAlt));
  // The half-pixel inset keeps the whole of the one-pixel outline inside the tile.
  painter.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

  double u = side / 24.0;  // the marks are drawn on a 24-unit grid
  auto at = [&](double x, double y) { return QPointF(tile.left() + x * u, tile.top() + y * u); };
  // Line width follows the tile but never drops below 1: a 48 pixel tile has u = 2 and lines of
  // 3.2, while a 12 pixel one would get 0.8 and is raised to 1.
  QPen ink(color(Role::TextSecondary), std::max(1.0, 1.6 * u), Qt::SolidLine, Qt::RoundCap,
           Qt::RoundJoin);
  painter.setPen(ink);
  painter.setBrush(Qt::NoBrush);
  switch (markFor(assetName)) {
    case Mark::Display:
      painter.drawRoundedRect(QRectF(at(5, 6), at(19, 15)), u, u);
      painter.drawLine(at(12, 15), at(12, 18));
      painter.drawLine(at(9, 18.5), at(15, 18.5));
      break;
    case Mark::Laptop:
      painter.drawRoundedRect(QRectF(at(6.5, 6.5), at(17.5, 14.5)), u, u);
      painter.drawLine(at(4.5, 17.5), at(19.5, 17.5));
      painter.drawLine(at(6.5, 14.5), at(4.5, 17.5));
      painter.drawLine(at(17.5, 14.5), at(19.5, 17.5));
      break;
    case Mark::Picture: {
      painter.drawRoundedRect(QRectF(at(5, 6), at(19, 18)), u, u);
      QPainterPath hills;
      hills.moveTo(at(5.5, 16.5));
      hills.lineTo(at(10, 11.5));
      hills.lineTo(at(13, 14.5));
      hills.lineTo(at(15, 12.5));
      hills.lineTo(at(18.5, 16.5));
      painter.drawPath(hills);
      painter.drawEllipse(at(15.5, 9), 1.2 * u, 1.2 * u);
      break;
    }
  }
  painter.restore();
}

// The WCAG contrast ratio, from 1 for equal colours to 21 for black on white (1.05 / 0.05). The
// order of the arguments does not matter, and alpha is ignored, so a translucent colour has to be
// blended with its background first.
double contrastRatio(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) {
      // Undoes the sRGB curve, as luminance is a weighted sum of linear light; near black the
      // curve is a straight line.
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace ui::theme
