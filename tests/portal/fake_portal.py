#!/usr/bin/python3
# A stand-in for the desktop portal on a test's private session bus: the RemoteDesktop and
# ScreenCast interfaces answer as a portal whose user grants everything at once, and every
# call is written to a file, one JSON list a line.
#
#   fake_portal.py LOG [--size W H] [--node N] [--decline] [--fail-start] [--never-start]
#                      [--no-remote-desktop] [--refuse-remote-desktop]
#                      [--remote-desktop-version N] [--first-answer-after SECONDS]
#                      [--refuse-screen-casts N]
#
# --decline: the user cancels the dialog (Start answers 1); --fail-start: Start answers 2;
# --refuse-remote-desktop: RemoteDesktop is listed, but its CreateSession answers 2;
# --refuse-screen-casts: the first N screen cast sessions are refused (CreateSession answers 2),
# as by a portal whose desktop back end is still starting;
# --first-answer-after: the first question about the portal's interfaces is answered only after
# that long, as by a portal that the bus is still starting on a loaded desktop.

import json
import os
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

RD = "org.freedesktop.portal.RemoteDesktop"
SC = "org.freedesktop.portal.ScreenCast"
PATH = "/org/freedesktop/portal/desktop"

args = sys.argv[1:]
log = open(args[0], "a", buffering=1)
size = (1280, 720)
node = 42
decline = "--decline" in args
fail_start = "--fail-start" in args
refuse_rd = "--refuse-remote-desktop" in args
rd_version = 2
if "--remote-desktop-version" in args:
    rd_version = int(args[args.index("--remote-desktop-version") + 1])
never_start = "--never-start" in args  # the user never answers the dialog
has_rd = "--no-remote-desktop" not in args
if "--size" in args:
    i = args.index("--size")
    size = (int(args[i + 1]), int(args[i + 2]))
if "--node" in args:
    node = int(args[args.index("--node") + 1])
refuse_screen_casts = 0
if "--refuse-screen-casts" in args:
    refuse_screen_casts = int(args[args.index("--refuse-screen-casts") + 1])
first_answer_after = 0.0
if "--first-answer-after" in args:
    first_answer_after = float(args[args.index("--first-answer-after") + 1])


def plain(v):
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, (dbus.Dictionary, dict)):
        return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(x) for x in v]
    if isinstance(v, float):
        return float(v)
    if isinstance(v, int):
        return int(v)
    return str(v)


def record(*items):
    log.write(json.dumps([plain(i) for i in items]) + "\n")


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        record("Session.Close", self.__dbus_object_path__)
        self.remove_from_connection()


def sender_part(sender):
    return sender[1:].replace(".", "_")


# ScreenCast's methods named as RemoteDesktop's: D-Bus tells them apart by interface, Python
# by class, so they live in a base class.
class ScreenCastPortal(dbus.service.Object):
    def answer(self, sender, options, results, code=0):
        path = "%s/request/%s/%s" % (PATH, sender_part(sender), options.get("handle_token", "t"))
        req = Request(self.connection, path)

        def emit():
            req.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            req.remove_from_connection()
            return False

        # After the call's reply, as a real portal answers once the user chose.
        GLib.idle_add(emit)
        return dbus.ObjectPath(path)

    @dbus.service.method(SC, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        global refuse_screen_casts
        record("ScreenCast.CreateSession", options)
        if refuse_screen_casts > 0:
            refuse_screen_casts -= 1
            return self.answer(sender, options, {}, code=2)
        handle = "%s/session/%s/%s" % (PATH, sender_part(sender), options["session_handle_token"])
        Session(self.connection, handle)
        return self.answer(sender, options, {"session_handle": dbus.String(handle)})

    @dbus.service.method(SC, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        record("ScreenCast.Start", parent)
        self.casts = getattr(self, "casts", 0) + 1
        if never_start:
            return dbus.ObjectPath("%s/request/%s/%s" % (PATH, sender_part(sender),
                                                          options.get("handle_token", "t")))
        if decline or fail_start:
            return self.answer(sender, options, {}, code=1 if decline else 2)
        props = dbus.Dictionary({"size": dbus.Struct((dbus.Int32(size[0]), dbus.Int32(size[1])),
                                                     signature="ii")}, signature="sv")
        streams = dbus.Array([dbus.Struct((dbus.UInt32(node), props), signature="ua{sv}")],
                             signature="(ua{sv})")
        return self.answer(sender, options, {
            "streams": streams, "restore_token": dbus.String("token-%d" % self.casts)})

    @dbus.service.method(SC, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        record("OpenPipeWireRemote")
        # Not a PipeWire daemon: the stream fails once it tries to talk.
        fd = os.open("/dev/null", os.O_RDWR)
        try:
            return dbus.types.UnixFd(fd)
        finally:
            os.close(fd)


class Portal(ScreenCastPortal):
    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        global first_answer_after
        if first_answer_after > 0:
            time.sleep(first_answer_after)
            first_answer_after = 0
        if name == "version" and interface == SC:
            return dbus.UInt32(4)
        if name == "version" and interface == RD and has_rd:
            return dbus.UInt32(rd_version)
        raise dbus.exceptions.DBusException(
            "no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(RD, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        record("CreateSession", options)
        if refuse_rd:
            return self.answer(sender, options, {}, code=2)
        handle = "%s/session/%s/%s" % (PATH, sender_part(sender), options["session_handle_token"])
        Session(self.connection, handle)
        return self.answer(sender, options, {"session_handle": dbus.String(handle)})

    @dbus.service.method(RD, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender=None):
        record("SelectDevices", options)
        return self.answer(sender, options, {})

    @dbus.service.method(SC, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        record("SelectSources", options)
        return self.answer(sender, options, {})

    @dbus.service.method(RD, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        record("Start", parent)
        if never_start:
            return dbus.ObjectPath("%s/request/%s/%s" % (PATH, sender_part(sender),
                                                          options.get("handle_token", "t")))
        if decline or fail_start:
            return self.answer(sender, options, {}, code=1 if decline else 2)
        props = dbus.Dictionary({
            "size": dbus.Struct((dbus.Int32(size[0]), dbus.Int32(size[1])), signature="ii"),
            "position": dbus.Struct((dbus.Int32(0), dbus.Int32(0)), signature="ii"),
            "source_type": dbus.UInt32(1),
        }, signature="sv")
        streams = dbus.Array([dbus.Struct((dbus.UInt32(node), props), signature="ua{sv}")],
                             signature="(ua{sv})")
        self.sessions = getattr(self, "sessions", 0) + 1
        return self.answer(sender, options, {
            "devices": dbus.UInt32(3), "streams": streams,
            "restore_token": dbus.String("rd-token-%d" % self.sessions)})

    @dbus.service.method(RD, in_signature="oa{sv}udd", out_signature="")
    def NotifyPointerMotionAbsolute(self, session, options, stream, x, y):
        record("motion", stream, x, y)

    @dbus.service.method(RD, in_signature="oa{sv}iu", out_signature="")
    def NotifyPointerButton(self, session, options, button, state):
        record("button", button, state)

    @dbus.service.method(RD, in_signature="oa{sv}dd", out_signature="")
    def NotifyPointerAxis(self, session, options, dx, dy):
        record("axis", dx, dy)

    @dbus.service.method(RD, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        record("keysym", keysym, state)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
Portal(bus, PATH)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus, do_not_queue=True)
record("ready")
GLib.MainLoop().run()
