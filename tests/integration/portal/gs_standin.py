#!/usr/bin/python3
"""A GlobalShortcuts portal backend (org.freedesktop.impl.portal.GlobalShortcuts) for the tests.

The real xdg-desktop-portal frontend loads it through rig.portal (XDG_DESKTOP_PORTAL_DIR,
XDG_CURRENT_DESKTOP=rig), so the program talks to the genuine org.freedesktop.portal service.
A test plays the desktop through org.example.RigShortcuts.Control:
  Press(s id) / Release(s id)  Activated / Deactivated for every session that bound `id`
  Bound() -> a(oss)             (session, shortcut id, trigger) bound now
  SetDeny(b)                    the next BindShortcuts answers 1 (the user said no)
  ChangeTrigger(s id, s trigger) the user rebinds the key: ShortcutsChanged"""
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IMPL = "org.freedesktop.impl.portal.GlobalShortcuts"
CONTROL = "org.example.RigShortcuts.Control"
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
sessions = {}         # session path -> {shortcut id: {"description", "trigger"}}
session_objects = {}  # session path -> Session (a restarted frontend reuses its paths)
deny = [False]


class Session(dbus.service.Object):
    def __init__(self, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method("org.freedesktop.impl.portal.Session", in_signature="", out_signature="")
    def Close(self):
        sessions.pop(self.path, None)
        session_objects.pop(self.path, None)
        self.Closed()
        self.remove_from_connection()

    @dbus.service.signal("org.freedesktop.impl.portal.Session", signature="")
    def Closed(self):
        pass


def describe(path):
    return dbus.Array([dbus.Struct((sid, dbus.Dictionary(
        {"description": v["description"], "trigger_description": v["trigger"]}, signature="sv")))
        for sid, v in sessions[path].items()], signature="(sa{sv})")


class Portal(dbus.service.Object):
    @dbus.service.method(IMPL, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        path = str(session_handle)
        sessions[path] = {}
        if path not in session_objects:
            session_objects[path] = Session(path)
        print("CreateSession", path, flush=True)
        return 0, dbus.Dictionary({}, signature="sv")

    @dbus.service.method(IMPL, in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}")
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options):
        path = str(session_handle)
        if path not in sessions:
            return 2, dbus.Dictionary({}, signature="sv")
        if deny[0]:
            deny[0] = False
            print("BindShortcuts denied", path, flush=True)
            return 1, dbus.Dictionary({}, signature="sv")
        for sid, props in shortcuts:
            sessions[path][str(sid)] = {"description": str(props.get("description", "")),
                                        "trigger": str(props.get("preferred_trigger", ""))}
        print("BindShortcuts", path, list(sessions[path]), flush=True)
        return 0, dbus.Dictionary({"shortcuts": describe(path)}, signature="sv")

    @dbus.service.method(IMPL, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle):
        path = str(session_handle)
        if path not in sessions:
            return 2, dbus.Dictionary({}, signature="sv")
        return 0, dbus.Dictionary({"shortcuts": describe(path)}, signature="sv")

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session_handle, shortcuts):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, prop):
        return dbus.UInt32(1)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return {"version": dbus.UInt32(1)}


portal = Portal(bus, "/org/freedesktop/portal/desktop")


class Control(dbus.service.Object):
    def _emit(self, signal, sid):
        count = 0
        for path, shortcuts in sessions.items():
            if sid in shortcuts:
                signal(dbus.ObjectPath(path), sid, dbus.UInt64(int(time.monotonic() * 1000)),
                       dbus.Dictionary({}, signature="sv"))
                count += 1
        return count

    @dbus.service.method(CONTROL, in_signature="s", out_signature="u")
    def Press(self, sid):
        return self._emit(portal.Activated, str(sid))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="u")
    def Release(self, sid):
        return self._emit(portal.Deactivated, str(sid))

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(oss)")
    def Bound(self):
        return [(dbus.ObjectPath(p), s, v["trigger"]) for p, sc in sessions.items()
                for s, v in sc.items()]

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def SetDeny(self, value):
        deny[0] = bool(value)

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="u")
    def ChangeTrigger(self, sid, trigger):
        count = 0
        for path, shortcuts in sessions.items():
            if str(sid) in shortcuts:
                shortcuts[str(sid)]["trigger"] = str(trigger)
                portal.ShortcutsChanged(dbus.ObjectPath(path), describe(path))
                count += 1
        return count


Control(bus, "/org/example/RigShortcuts")
names = [dbus.service.BusName(n, bus) for n in
         ("org.freedesktop.impl.portal.desktop.rig", "org.example.RigShortcuts")]
print("standin ready", flush=True)
GLib.MainLoop().run()
