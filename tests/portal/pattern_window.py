#!/usr/bin/python3
# A full-screen window on a test's Wayland desktop showing a known pattern: four coloured
# corners on dark grey and a black block that moves right by 40 pixels ten times a second.
# Each pointer position the compositor reports to the window is written to LOG as
# "pointer X Y", "shown" once the window is on screen, and "focus out" / "focus in" as another
# window (the portal's dialog) takes the keyboard focus and gives it back.
#
#   pattern_window.py LOG

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

log = open(sys.argv[1], "a", buffering=1)
CORNERS = [(0.88, 0.06, 0.13), (0.13, 0.75, 0.25), (0.13, 0.25, 0.88), (0.75, 0.13, 0.75)]
step = [0]


def draw(widget, cr):
    w, h = widget.get_allocated_width(), widget.get_allocated_height()
    cr.set_source_rgb(0.25, 0.25, 0.25)
    cr.paint()
    cw, ch = w // 5, h // 5
    for (r, g, b), (x, y) in zip(CORNERS, [(0, 0), (w - cw, 0), (0, h - ch), (w - cw, h - ch)]):
        cr.set_source_rgb(r, g, b)
        cr.rectangle(x, y, cw, ch)
        cr.fill()
    cr.set_source_rgb(0, 0, 0)
    cr.rectangle(cw + (step[0] * 40) % (w - 3 * cw), h // 2 - ch // 2, cw, ch)
    cr.fill()
    return False


def tick(area):
    step[0] += 1
    area.queue_draw()
    return True


def motion(widget, event):
    log.write("pointer %d %d\n" % (int(event.x), int(event.y)))
    return False


def focus(widget, event, how):
    log.write("focus %s\n" % how)
    return False


def mapped(widget, event):
    log.write("shown\n")
    return False


window = Gtk.Window()
area = Gtk.DrawingArea()
area.connect("draw", draw)
window.add(area)
area.add_events(Gdk.EventMask.POINTER_MOTION_MASK)
area.connect("motion-notify-event", motion)
window.connect("map-event", mapped)
window.connect("focus-in-event", focus, "in")
window.connect("focus-out-event", focus, "out")
window.connect("destroy", Gtk.main_quit)
window.fullscreen()
window.show_all()
GLib.timeout_add(100, tick, area)
Gtk.main()
