#!/usr/bin/env python3
"""Small stand-ins for logind, a desktop's screen saver, NetworkManager, the desktop portal's
file chooser and the Avahi daemon, each on a bus the test started. Only what the sender uses is
answered, shaped as the real services answer it.

usage: fake_services.py ADDRESS SERVICE [--refuse] [--ssid NAME] [--not-associated]
                        [--record FILE] [--choose PATH] [--taken NAME]
SERVICE is logind, screensaver, networkmanager, filechooser or avahi.

The NetworkManager stand-in also counts what it sees on its bus (new connections, NameHasOwner
calls, calls to its own objects) and takes changes of its Wi-Fi state from the test, which it
announces as NetworkManager does (PropertiesChanged), through org.korvia.FakeNetworkManager.
"""

import argparse
import json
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

    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, start):
        pass

    # The test's own: the computer is about to sleep (True) or has woken (False).
    @dbus.service.method("org.korvia.FakeLogind", in_signature="b", out_signature="")
    def AnnounceSleep(self, start):
        self.PrepareForSleep(start)

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="",
                         out_signature="a(ssssuu)")
    def ListInhibitors(self):
        self.prune()
        return [(what, who, why, mode, dbus.UInt32(0), dbus.UInt32(0))
                for _, what, who, why, mode in self.held]


def on_departure(bus, handler):
    """handler(name) for each connection that leaves the bus (its unique name loses its owner)."""
    def owner_changed(name, old, new):
        if old and not new:
            handler(name)
    bus.add_signal_receiver(owner_changed, "NameOwnerChanged", "org.freedesktop.DBus",
                            "org.freedesktop.DBus", "/org/freedesktop/DBus")


class ScreenSaver(dbus.service.Object):
    """Cookies per caller; a caller that leaves the bus loses its cookies, as desktops do."""

    def __init__(self, bus, refuse):
        super().__init__(bus, "/org/freedesktop/ScreenSaver")
        self.refuse = refuse
        self.cookies = {}  # cookie -> (sender, app, reason)
        self.next = 0
        on_departure(bus, self.departed)

    def departed(self, name):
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


def become_monitor(address, handler, rules):
    """A connection of its own that sees copies of the bus's messages matching `rules`."""
    connection = dbus.bus.BusConnection(address)
    connection.add_message_filter(handler)
    connection.call_blocking(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", "asu", (rules, dbus.UInt32(0)))
    return connection


class Counts:
    """What the NetworkManager stand-in saw: connections made to the bus (each says Hello first),
    NameHasOwner calls, and calls to its own objects.

    The monitor reads its copies on a connection of its own, so it may lag behind the calls the
    service answers. A Counts request is answered once the monitor has seen its copy too: by then
    it has seen everything the bus routed before the request."""

    def __init__(self):
        self.hello = 0
        self.name_has_owner = 0
        self.calls = 0
        self.requests_seen = 0  # Counts requests the monitor saw
        self.answered = 0
        self.waiting = []  # replies of Counts requests the monitor has not seen yet

    def values(self):
        return (dbus.UInt32(self.hello), dbus.UInt32(self.name_has_owner),
                dbus.UInt32(self.calls))

    def answer(self, reply=None):
        if reply:
            self.waiting.append(reply)
        while self.waiting and self.answered < self.requests_seen:
            self.answered += 1
            self.waiting.pop(0)(*self.values())

    def watch(self, address):
        """Counts Hello and NameHasOwner as a monitor on a connection of its own."""
        self.monitor = become_monitor(
            address, self.seen,
            ["type='method_call',member='Hello'",
             "type='method_call',member='NameHasOwner'",
             "type='method_call',interface='org.korvia.FakeNetworkManager',member='Counts'"])

    def seen(self, connection, message):
        if message.get_type() == 1:  # a method call
            if message.get_member() == "Hello":
                self.hello += 1
            elif message.get_member() == "NameHasOwner":
                self.name_has_owner += 1
            elif message.get_member() == "Counts":
                self.requests_seen += 1
                self.answer()


class PropertyObject(dbus.service.Object):
    def __init__(self, bus, path, props, counts=None):
        super().__init__(bus, path)
        self.props = props  # interface -> {name: value}
        self.counts = counts

    def count(self):
        if self.counts:
            self.counts.calls += 1

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        self.count()
        try:
            return self.props[str(interface)][str(name)]
        except KeyError:
            raise dbus.exceptions.DBusException("No such property", name=UNKNOWN_PROPERTY)

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        self.count()
        return self.props.get(str(interface), {})

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def change(self, interface, name, value):
        self.props[interface][name] = value
        self.PropertiesChanged(interface, {name: value}, dbus.Array([], signature="s"))


NM = "org.freedesktop.NetworkManager"
AP_PATH = "/org/freedesktop/NetworkManager/AccessPoint/7"


def ssid_bytes(ssid):
    return dbus.Array([dbus.Byte(b) for b in ssid.encode()], signature="y")


class NetworkManager(dbus.service.Object):
    """A wired device first, then a Wi-Fi device associated with one access point (or none)."""

    def __init__(self, bus, ssid, associated, counts):
        super().__init__(bus, "/org/freedesktop/NetworkManager")
        self.counts = counts
        ap = dbus.ObjectPath(AP_PATH if associated else "/")
        self.wired = PropertyObject(bus, "/org/freedesktop/NetworkManager/Devices/1", {
            NM + ".Device": {"DeviceType": dbus.UInt32(1), "Interface": "eth0"}}, counts)
        self.wifi = PropertyObject(bus, "/org/freedesktop/NetworkManager/Devices/2", {
            NM + ".Device": {"DeviceType": dbus.UInt32(2), "Interface": "wlan0"},
            NM + ".Device.Wireless": {"ActiveAccessPoint": ap}}, counts)
        self.ap = PropertyObject(bus, AP_PATH, {
            NM + ".AccessPoint": {"Ssid": ssid_bytes(ssid), "Strength": dbus.Byte(80)}}, counts)

    @dbus.service.method(NM, in_signature="", out_signature="ao")
    def GetDevices(self):
        self.counts.calls += 1
        return [dbus.ObjectPath("/org/freedesktop/NetworkManager/Devices/1"),
                dbus.ObjectPath("/org/freedesktop/NetworkManager/Devices/2")]

    # What the test drives and reads back; not part of the real interface.
    @dbus.service.method("org.korvia.FakeNetworkManager", in_signature="s", out_signature="")
    def SetSsid(self, ssid):
        self.ap.change(NM + ".AccessPoint", "Ssid", ssid_bytes(str(ssid)))

    @dbus.service.method("org.korvia.FakeNetworkManager", in_signature="b", out_signature="")
    def SetAssociated(self, associated):
        self.wifi.change(NM + ".Device.Wireless", "ActiveAccessPoint",
                         dbus.ObjectPath(AP_PATH if associated else "/"))

    @dbus.service.method("org.korvia.FakeNetworkManager", in_signature="b", out_signature="")
    def SetSignal(self, strong):
        """A change nobody needs to ask about (as an access point's strength changes)."""
        self.ap.change(NM + ".AccessPoint", "Strength", dbus.Byte(90 if strong else 40))

    @dbus.service.method("org.korvia.FakeNetworkManager", in_signature="",
                         out_signature="uuu", async_callbacks=("reply", "error"))
    def Counts(self, reply, error):
        self.counts.answer(reply)


class FileChooser(dbus.service.Object):
    """The portal's FileChooser (version 3). OpenFile is written to the record file (title and
    options, as JSON) and answered on its request object with the chosen file, or as cancelled
    (--refuse). The answer goes out once the caller listens for it: a caller that subscribes
    to the request's Response only after OpenFile returned (as Qt does) would miss an earlier
    one, where a real portal answers only after the user chose."""

    REQUEST = "org.freedesktop.portal.Request"

    def __init__(self, bus, address, record, choose, refuse):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.record = record
        self.choose = choose
        self.refuse = refuse
        self.serial = 0
        self.waiting = {}  # request path -> results to send
        # A monitor sees the bus calls of every client, AddMatch included.
        self.monitor = become_monitor(
            address, self.monitored,
            ["type='method_call',interface='org.freedesktop.DBus',member='AddMatch'"])

    def monitored(self, _connection, message):
        args = message.get_args_list()
        rule = str(args[0]) if args else ""
        for path in list(self.waiting):
            if "path='%s'" % path in rule and "member='Response'" in rule:
                results = self.waiting.pop(path)
                GLib.idle_add(self.respond, path, results)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    def respond(self, path, results):
        code, values = results
        message = dbus.lowlevel.SignalMessage(path, self.REQUEST, "Response")
        message.append(dbus.UInt32(code), dbus.Dictionary(values, signature="sv"),
                       signature="ua{sv}")
        self.bus.send_message(message)
        return False

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if str(interface) == "org.freedesktop.portal.FileChooser" and str(name) == "version":
            return dbus.UInt32(3)
        raise dbus.exceptions.DBusException("No such property", name=UNKNOWN_PROPERTY)

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if str(interface) == "org.freedesktop.portal.FileChooser":
            return {"version": dbus.UInt32(3)}
        return {}

    @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}",
                         out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent_window, title, options, sender=None):
        filters = [[str(name), [[int(kind), str(pattern)] for kind, pattern in patterns]]
                   for name, patterns in options.get("filters", [])]
        folder = bytes(options.get("current_folder", b"")).rstrip(b"\0").decode()
        with open(self.record, "a") as out:
            out.write(json.dumps({"parent_window": str(parent_window), "title": str(title),
                                  "filters": filters, "current_folder": folder,
                                  "multiple": bool(options.get("multiple", False))}) + "\n")
        self.serial += 1
        token = str(options.get("handle_token", "korvia%d" % self.serial))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            sender[1:].replace(".", "_"), token)
        if self.refuse:
            self.waiting[path] = (1, {})
        else:
            uri = "file://" + self.choose
            self.waiting[path] = (0, {"uris": dbus.Array([uri], signature="s")})
        return dbus.ObjectPath(path)


AVAHI = "org.freedesktop.Avahi"
AVAHI_GROUP = AVAHI + ".EntryGroup"
# Entry group states.
UNCOMMITED, REGISTERING, ESTABLISHED, COLLISION = 0, 1, 2, 3


class EntryGroup(dbus.service.Object):
    """One client's entry group: its services are announced from Commit until Reset or Free."""

    def __init__(self, daemon, path, owner):
        super().__init__(daemon.bus, path)
        self.daemon = daemon
        self.path = path
        self.owner = owner
        self.state = UNCOMMITED
        self.services = []  # (name, type, port)

    def check(self, sender):
        if sender != self.owner:
            raise dbus.exceptions.DBusException("Not permitted", name=AVAHI + ".NotPermittedError")

    def set_state(self, state):
        self.state = state
        self.StateChanged(dbus.Int32(state), "")

    @dbus.service.signal(AVAHI_GROUP, signature="is")
    def StateChanged(self, state, error):
        pass

    @dbus.service.method(AVAHI_GROUP, in_signature="iiussssqaay", out_signature="",
                         sender_keyword="sender")
    def AddService(self, interface, protocol, flags, name, kind, domain, host, port, txt,
                   sender=None):
        self.check(sender)
        if self.daemon.taken(str(name), str(kind)):
            raise dbus.exceptions.DBusException("Local name collision",
                                                name=AVAHI + ".CollisionError")
        self.services.append((str(name), str(kind), int(port)))

    @dbus.service.method(AVAHI_GROUP, in_signature="", out_signature="", sender_keyword="sender")
    def Commit(self, sender=None):
        self.check(sender)
        self.set_state(REGISTERING)
        self.set_state(ESTABLISHED)

    @dbus.service.method(AVAHI_GROUP, in_signature="", out_signature="", sender_keyword="sender")
    def Reset(self, sender=None):
        self.check(sender)
        self.services = []
        self.set_state(UNCOMMITED)

    @dbus.service.method(AVAHI_GROUP, in_signature="", out_signature="", sender_keyword="sender")
    def Free(self, sender=None):
        self.check(sender)
        self.daemon.free(self)

    @dbus.service.method(AVAHI_GROUP, in_signature="", out_signature="i", sender_keyword="sender")
    def GetState(self, sender=None):
        self.check(sender)
        return dbus.Int32(self.state)

    @dbus.service.method(AVAHI_GROUP, in_signature="", out_signature="b", sender_keyword="sender")
    def IsEmpty(self, sender=None):
        self.check(sender)
        return not self.services


class Avahi(dbus.service.Object):
    """The daemon's server object. A client's groups go when the client leaves the bus, as the
    daemon frees a departed client's objects. Names in --taken stand for services another host
    holds on the network: adding one is a collision."""

    def __init__(self, bus, taken):
        super().__init__(bus, "/")
        self.bus = bus
        self.taken_names = set(taken)
        self.groups = []
        self.serial = 0
        on_departure(bus, self.departed)

    def departed(self, name):
        for group in [g for g in self.groups if g.owner == name]:
            self.free(group)

    def free(self, group):
        self.groups.remove(group)
        group.remove_from_connection()

    def taken(self, name, kind):
        if name in self.taken_names:
            return True
        return any((name, kind) == (n, k) for g in self.groups for n, k, _ in g.services)

    @dbus.service.method(AVAHI + ".Server", in_signature="", out_signature="u")
    def GetAPIVersion(self):
        return dbus.UInt32(515)

    @dbus.service.method(AVAHI + ".Server", in_signature="", out_signature="i")
    def GetState(self):
        return dbus.Int32(2)  # running

    @dbus.service.method(AVAHI + ".Server", in_signature="", out_signature="o",
                         sender_keyword="sender")
    def EntryGroupNew(self, sender=None):
        self.serial += 1
        path = "/Client%d/EntryGroup%d" % (self.serial, self.serial)
        self.groups.append(EntryGroup(self, path, sender))
        return dbus.ObjectPath(path)

    # What the test reads back; not part of the real interface: the services announced now.
    @dbus.service.method("org.korvia.FakeAvahi", in_signature="", out_signature="a(ssq)")
    def Services(self):
        return [(n, k, dbus.UInt16(p)) for g in self.groups if g.state == ESTABLISHED
                for n, k, p in g.services]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("service",
                        choices=["logind", "screensaver", "networkmanager", "filechooser",
                                 "avahi"])
    parser.add_argument("--refuse", action="store_true")
    parser.add_argument("--ssid", default="Office")
    parser.add_argument("--not-associated", action="store_true")
    parser.add_argument("--record", default=os.devnull)
    parser.add_argument("--choose", default="/")
    parser.add_argument("--taken", action="append", default=[])
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    if args.service == "logind":
        service = Logind(bus, args.refuse)
        name = "org.freedesktop.login1"
    elif args.service == "screensaver":
        service = ScreenSaver(bus, args.refuse)
        name = "org.freedesktop.ScreenSaver"
    elif args.service == "filechooser":
        service = FileChooser(bus, args.address, args.record, args.choose, args.refuse)
        name = "org.freedesktop.portal.Desktop"
    elif args.service == "avahi":
        service = Avahi(bus, args.taken)
        name = AVAHI
    else:
        counts = Counts()
        counts.watch(args.address)
        service = NetworkManager(bus, args.ssid, not args.not_associated, counts)
        name = "org.freedesktop.NetworkManager"
    # The name last: the test waits for it, and then every object answers.
    owned = dbus.service.BusName(name, bus)
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _: loop.quit())
    loop.run()
    del owned, service


if __name__ == "__main__":
    main()
