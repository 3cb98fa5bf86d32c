#pragma once

#include <QAbstractNativeEventFilter>
#include <QColor>
#include <QObject>
#include <QPixmap>
#include <functional>
#include <optional>

namespace ui {

// The colour the desktop's status area wants its icons drawn in, from what the desktop says of
// its panel:
// 1. the tray's own foreground, where an X11 tray publishes it (_NET_SYSTEM_TRAY_COLORS, as the
//    GNOME, Xfce and MATE panels' trays do);
// 2. else a light ink where the desktop's palette is dark (ui::theme::desktopPalette), so the
//    panel is taken to be dark too;
// 3. else nothing: the panel's colour is unknown (the colours are optional for a tray, and a
//    light desktop often has a dark panel).
std::optional<QColor> panelInk();

// A one-colour glyph as the status area should show it: in panelInk() where there is one, else
// light with a dark outline, which reads on a dark panel and on a light one alike.
QPixmap panelGlyph(const QPixmap& glyph);

// A glyph drawn in one colour (its alpha is its shape) drawn in `ink` instead, at every pixel
// ratio it has.
QPixmap inked(const QPixmap& glyph, const QColor& ink);

// The glyph filled with `fill` inside a one-pixel edge of `edge`, one pixel larger on each side
// so the edge is never cut off.
QPixmap outlined(const QPixmap& glyph, const QColor& fill, const QColor& edge);

// Calls `arrived` (from the event loop) each time a status area announces itself on this
// program's X11 screen: a panel that starts after the program, or starts again. Nothing where
// the platform is not X11.
//
// `keepFromQt`, where given, is asked as the announcement comes, before Qt has seen it: true
// keeps it from Qt (whose tray icons then do not react to it); `arrived` is called either way.
class TrayArrivals : public QAbstractNativeEventFilter {
 public:
  explicit TrayArrivals(std::function<void()> arrived, std::function<bool()> keepFromQt = nullptr);
  ~TrayArrivals() override;
  TrayArrivals(const TrayArrivals&) = delete;
  TrayArrivals& operator=(const TrayArrivals&) = delete;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  std::function<void()> arrived_;
  std::function<bool()> keepFromQt_;
  unsigned long manager_ = 0, selection_ = 0;
  QObject context_;  // queued calls end with the watch
};

}  // namespace ui
