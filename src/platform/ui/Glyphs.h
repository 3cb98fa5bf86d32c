#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <functional>
#include <string>

class QPainter;

// The stand-in pictures of the screens, drawn where the image set has none of its own: one
// drawing of each shape, so the screens that show the same picture show it alike. The shapes use
// the painter's pen and brush; the caller chooses colour and stroke.
namespace ui::glyph {

// A transparent picture of `size` points at `ratio` pixels a point, smoothed, painted by `draw`
// in points.
QPixmap drawn(QSize size, double ratio, const std::function<void(QPainter&)>& draw);
// The same at twice the resolution.
inline QPixmap drawn(int w, int h, const std::function<void(QPainter&)>& draw) {
  return drawn(QSize(w, h), 2, draw);
}

// `image` with `extra` points of transparent room on its right, at the image's own pixel ratio:
// the gap between a button's picture and its title.
QPixmap withRoomAfter(const QPixmap& image, double extra);

// A sheet of paper in `outline` with its top-right corner cut `fold` deep.
void page(QPainter& p, const QRectF& outline, double fold);
// The document picture ("ic_doc_normal") of 24 points in `ink`: a page with its corner folded
// over and two lines of text.
QPixmap document(const QColor& ink);
// A screen with rounded corners on a stand: a neck `neck` long below its middle and a foot
// `footWidth` wide at the neck's end.
void screenOnStand(QPainter& p, const QRectF& screen, double corner, double neck, double footWidth);
// A plus reaching `arm` from `centre` each way; with `acrossOnly`, its bar across alone (a minus).
void plus(QPainter& p, QPointF centre, double arm, bool acrossOnly = false);
// A person: a round head over the curve of the shoulders, filling `box`.
void person(QPainter& p, const QRectF& box);

// A control's picture, `side` points square in `ink`, chosen by what its image name says in any
// case: "pause", "play" or "continue", "stop", "camera" (crossed out with "disable" or "close"),
// "file", "full" or "crop-free" (corners out; in with "cancel" or "exit"), "disconnect", "more",
// "pin" (filled with "on"), "setting", "casting", "volume" (a loudspeaker sounding; a silent one
// with "off"), "brs_Vector" (a silent one), "source" (two arrows going round), "clock". A null
// pixmap for a name that says none of these.
QPixmap control(const std::string& name, int side, const QColor& ink);

// The picture drawn for a named image the image set lacks, `side` points square in `ink`, or a
// null pixmap for a name with no drawing: "userBg" a person, "yourDeviceBG" a laptop,
// "brs_Desktop" a screen on a stand, "sharescreen_source" a screen sending its picture out, and
// the controls' pictures above.
QPixmap namedStandIn(const std::string& name, int side, const QColor& ink);

}  // namespace ui::glyph
