#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QString>

class QAbstractButton;
class QApplication;
class QLabel;
class QPainter;
class QWidget;

// The application's one look: colours, fonts, spacing and the button styles every screen takes.
// The app draws its own light look on every window it owns, so no text takes its colour from the
// desktop's palette while its background comes from here.
namespace ui::theme {

enum class Role {
  Window,      // page background
  Surface,     // cards, panels, dialogs
  SurfaceAlt,  // rows, inputs, secondary fills
  Border,
  Text,
  TextSecondary,
  TextDisabled,
  Accent,  // primary buttons, links, selection, focus
  OnAccent,
  Danger,  // stop/destructive
  OnDanger,
  DangerSoft,
  Success,
  Warning,
  Overlay,  // scrim behind a modal layer
};
QColor color(Role role);

enum class TextStyle { Title, Heading, Body, BodyStrong, Caption, Small };
// The family is the application's; sizes are in pixels, so every scale factor shows the same
// proportions.
QFont font(TextStyle style);

inline constexpr int kSpaceXS = 4, kSpaceS = 8, kSpaceM = 12, kSpaceL = 16, kSpaceXL = 24;
inline constexpr int kRadiusS = 6, kRadiusM = 10, kRadiusL = 14;

// The app's light palette: every role of every colour group is set, so nothing of the desktop's
// palette shows through.
QPalette palette();
// Fusion style, palette() and the tool tips' palette; once at start. No style sheet goes on the
// application: one there stops palettes and fonts from reaching child widgets.
void applyTo(QApplication& app);
// The palette the application had from the desktop before applyTo replaced it (the
// application's palette where applyTo has not run): what the desktop around the windows looks
// like, such as whether its panels are dark.
QPalette desktopPalette();
// For a window made before applyTo or reparented to nullptr, and for windows that must keep the
// light look even where the application's palette is the desktop's (a dialog shown by a test or
// a library without applyTo): sets palette() on it.
void polish(QWidget* window);

enum class ButtonKind { Primary, Secondary, Danger, Link };
// Sets the dynamic property "korviaButton" ("primary", "secondary", "danger", "link"), the
// button's palette and its kind's style sheet (buttonStyleSheet) on the button itself.
void styleButton(QAbstractButton* button, ButtonKind kind);
QString buttonStyleSheet(ButtonKind kind);

// A colour as a widget's own style sheet writes it (alpha 0-255).
QString css(const QColor& colour);
ButtonKind buttonKind(const QAbstractButton* button);  // Secondary when never styled
// Font of `style` and text colour of `role`.
void styleLabel(QLabel* label, TextStyle style, Role role = Role::Text);

// Draws a stand-in for a missing picture (rounded tile + simple vector mark) in `rect`: the
// receiver is a display, this computer a laptop; other names get a generic picture mark.
void paintPlaceholder(QPainter& painter, const QRectF& rect, const QString& assetName);

// WCAG 2 contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

}  // namespace ui::theme
