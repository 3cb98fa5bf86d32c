#!/usr/bin/env python3
"""Small stand-ins for logind, a desktop's screen saver and NetworkManager, each on a bus the
test started. Only what the sender uses is answered, shaped as the real services answer it.

usage: fake_services.py ADDRESS SERVICE [--refuse] [--ssid NAME] [--not-associated]
SERVICE is logind, screensaver or networkmanager.
"""

import argparse
import os
import select

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied"
UNKNOWN_PROPERTY = "org.freedesktop.DBus.Error.UnknownProperty"
PROPERTIES = "org.freedesktop.DBus.Properties"


class Logind(dbus.service.Object):
    """Inhibit hands out the write end of a pipe; the lock lasts until every copy of it is
    closed, which the read end sees as a hang-up (as logind watches its FIFOs)."""

    def __init__(self, bus, refuse):
        super().__init__(bus, "/org/freedesktop/login1")
        self.refuse = refuse
        self.held = []  # (read end, what, who, why, mode)

    def prune(self):
        alive = []
        for entry in self.held:
            p = select.poll()
            p.register(entry[0], select.POLLIN)
            if any(ev & (select.POLLHUP | select.POLLERR) for _, ev in p.poll(0)):
                os.close(entry[0])
            else:
                alive.append(entry)
        self.held = alive

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss",
                         out_signature="h")
    def Inhibit(self, what, who, why, mode):
        if self.refuse:
            raise dbus.exceptions.DBusException("Permission denied", name=ACCESS_DENIED)
        r, w = os.pipe()
        self.held.append((r, str(what), str(who), str(why), str(mode)))
        fd = dbus.types.UnixFd(w)  # takes its own copy
        os.close(w)
        return fd

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="",
                         out_signature="a(ssssuu)")
    def ListInhibitors(self):
        self.prune()
        return [(what, who, why, mode, dbus.UInt32(0), dbus.UInt32(0))
                for _, what, who, why, mode in self.held]


class ScreenSaver(dbus.service.Object):
    """Cookies per caller; a caller that leaves the bus loses its cookies, as desktops do."""

    def __init__(self, bus, refuse):
        super().__init__(bus, "/org/freedesktop/ScreenSaver")
        self.refuse = refuse
        self.cookies = {}  # cookie -> (sender, app, reason)
        self.next = 0
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged",
                                "org.freedesktop.DBus", "org.freedesktop.DBus",
                                "/org/freedesktop/DBus")

    def owner_changed(self, name, old, new):
        if old and not new:
            self.cookies = {c: v for c, v in self.cookies.items() if v[0] != name}

    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="ss", out_signature="u",
                         sender_keyword="sender")
    def Inhibit(self, app, reason, sender=None):
        if self.refuse:
            raise dbus.exceptions.DBusException("Not allowed", name=ACCESS_DENIED)
        self.next += 1
        self.cookies[self.next] = (sender, str(app), str(reason))
        return dbus.UInt32(self.next)

    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="u", out_signature="",
                         sender_keyword="sender")
    def UnInhibit(self, cookie, sender=None):
        if cookie in self.cookies and self.cookies[cookie][0] == sender:
            del self.cookies[cookie]

    # What the test reads back; not part of the real interface.
    @dbus.service.method("org.korvia.FakeScreenSaver", in_signature="", out_signature="a(ss)")
    def Inhibitors(self):
        return [(app, reason) for _, app, reason in self.cookies.values()]


class PropertyObject(dbus.service.Object):
    def __init__(self, bus, path, props):
        super().__init__(bus, path)
        self.props = props  # interface -> {name: value}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        try:
            return self.props[str(interface)][str(name)]
        except KeyError:
            raise dbus.exceptions.DBusException("No such property", name=UNKNOWN_PROPERTY)

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props.get(str(interface), {})


class NetworkManager(dbus.service.Object):
    """A wired device first, then a Wi-Fi device associated with one access point (or none)."""

    def __init__(self, bus, ssid, associated):
        super().__init__(bus, "/org/freedesktop/NetworkManager")
        nm = "org.freedesktop.NetworkManager"
        ap = dbus.ObjectPath("/org/freedesktop/NetworkManager/AccessPoint/7" if associated
                             else "/")
        self.objects = [
            PropertyObject(bus, "/org/freedesktop/NetworkManager/Devices/1", {
                nm + ".Device": {"DeviceType": dbus.UInt32(1), "Interface": "eth0"}}),
            PropertyObject(bus, "/org/freedesktop/NetworkManager/Devices/2", {
                nm + ".Device": {"DeviceType": dbus.UInt32(2), "Interface": "wlan0"},
                nm + ".Device.Wireless": {"ActiveAccessPoint": ap}}),
            PropertyObject(bus, "/org/freedesktop/NetworkManager/AccessPoint/7", {
                nm + ".AccessPoint": {
                    "Ssid": dbus.Array([dbus.Byte(b) for b in ssid.encode()], signature="y"),
                    "Strength": dbus.Byte(80)}}),
        ]

    @dbus.service.method("org.freedesktop.NetworkManager", in_signature="",
                         out_signature="ao")
    def GetDevices(self):
        return [dbus.ObjectPath("/org/freedesktop/NetworkManager/Devices/1"),
                dbus.ObjectPath("/org/freedesktop/NetworkManager/Devices/2")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("service", choices=["logind", "screensaver", "networkmanager"])
    parser.add_argument("--refuse", action="store_true")
    parser.add_argument("--ssid", default="Office")
    parser.add_argument("--not-associated", action="store_true")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    if args.service == "logind":
        service = Logind(bus, args.refuse)
        name = "org.freedesktop.login1"
    elif args.service == "screensaver":
        service = ScreenSaver(bus, args.refuse)
        name = "org.freedesktop.ScreenSaver"
    else:
        service = NetworkManager(bus, args.ssid, not args.not_associated)
        name = "org.freedesktop.NetworkManager"
    # The name last: the test waits for it, and then every object answers.
    owned = dbus.service.BusName(name, bus)
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _: loop.quit())
    loop.run()
    del owned, service


if __name__ == "__main__":
    main()
