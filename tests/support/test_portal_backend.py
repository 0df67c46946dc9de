#!/usr/bin/env python3
"""A portal backend for tests (GlobalShortcuts and RemoteDesktop), on the session bus as
org.freedesktop.impl.portal.desktop.morvaletest (named by a .portal file of the test's own, which
xdg-desktop-portal finds through XDG_DESKTOP_PORTAL_DIR).

It grants every shortcut its preferred trigger, grants a remote desktop session the keyboard without
asking, and writes each call to standard output, one line each ("create APP_ID SESSION",
"bind SESSION ID=TRIGGER ...", "rd-start SESSION", "keysym 0x...", ...). The test presses a shortcut
with

    dbus-send --session --dest=org.freedesktop.impl.portal.desktop.morvaletest \
        /org/morvale/test org.morvale.test.Shortcuts.Press string:ID

which emits Activated then Deactivated for the last session that bound ID."""

import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = 'org.freedesktop.impl.portal.desktop.morvaletest'
IMPL = 'org.freedesktop.impl.portal.GlobalShortcuts'
REMOTE = 'org.freedesktop.impl.portal.RemoteDesktop'
PROPERTIES = 'org.freedesktop.DBus.Properties'


def say(*words):
    print(' '.join(str(w) for w in words), flush=True)


class Session(dbus.service.Object):
    def __init__(self, bus, path, backend):
        super().__init__(bus, path)
        self.path = path
        self.backend = backend

    @dbus.service.method('org.freedesktop.impl.portal.Session', in_signature='', out_signature='')
    def Close(self):
        say('close', self.path)
        self.backend.bound.pop(self.path, None)
        self.remove_from_connection()


class RemoteDesktop(dbus.service.Object):
    """RemoteDesktop's methods, in a class of their own: dbus-python finds a method by its name along
    the class hierarchy, and both interfaces have a CreateSession."""

    # RemoteDesktop: the keyboard, granted at once; each key as the frontend passes it on.
    @dbus.service.method(REMOTE, in_signature='oosa{sv}', out_signature='ua{sv}')
    def CreateSession(self, handle, session_handle, app_id, options):
        Session(self.bus, session_handle, self)
        say('rd-create', app_id or '-', session_handle)
        return dbus.UInt32(0), dbus.Dictionary({'session_handle': dbus.String(session_handle)}, signature='sv')

    @dbus.service.method(REMOTE, in_signature='oosa{sv}', out_signature='ua{sv}')
    def SelectDevices(self, handle, session_handle, app_id, options):
        say('rd-select', session_handle, 'types=%d' % int(options.get('types', 0)),
            'persist=%d' % int(options.get('persist_mode', 0)))
        return dbus.UInt32(0), dbus.Dictionary({}, signature='sv')

    @dbus.service.method(REMOTE, in_signature='oossa{sv}', out_signature='ua{sv}')
    def Start(self, handle, session_handle, app_id, parent_window, options):
        say('rd-start', session_handle)
        return dbus.UInt32(0), dbus.Dictionary({'devices': dbus.UInt32(1)}, signature='sv')

    @dbus.service.method(REMOTE, in_signature='oa{sv}iu', out_signature='')
    def NotifyKeyboardKeysym(self, session_handle, options, keysym, state):
        if state == 1:
            say('keysym', '0x%x' % keysym)

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        if interface == REMOTE:
            return dbus.Dictionary({'AvailableDeviceTypes': dbus.UInt32(1), 'version': dbus.UInt32(1)}, signature='sv')
        return dbus.Dictionary({'version': dbus.UInt32(1)}, signature='sv')



class Backend(RemoteDesktop):
    def __init__(self, bus):
        super().__init__(bus, '/org/freedesktop/portal/desktop')
        self.bus = bus
        self.bound = {}  # session path -> {id: trigger}

    @dbus.service.method(IMPL, in_signature='oosa{sv}', out_signature='ua{sv}')
    def CreateSession(self, handle, session_handle, app_id, options):
        Session(self.bus, session_handle, self)
        self.bound[str(session_handle)] = {}
        say('create', app_id or '-', session_handle)
        return dbus.UInt32(0), dbus.Dictionary({'session_handle': dbus.String(session_handle)}, signature='sv')

    def _granted(self, session):
        return dbus.Array([dbus.Struct((dbus.String(i), dbus.Dictionary(
            {'description': dbus.String(d), 'trigger_description': dbus.String(t)}, signature='sv')))
            for i, (d, t) in self.bound.get(session, {}).items()], signature='(sa{sv})')

    @dbus.service.method(IMPL, in_signature='ooa(sa{sv})sa{sv}', out_signature='ua{sv}')
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options):
        session = str(session_handle)
        granted = {}
        for shortcut_id, props in shortcuts:
            trigger = str(props.get('preferred_trigger', ''))
            granted[str(shortcut_id)] = (str(props.get('description', '')), trigger)
        self.bound[session] = granted
        say('bind', session, *('%s=%s' % (i, t or '-') for i, (d, t) in granted.items()))
        return dbus.UInt32(0), dbus.Dictionary({'shortcuts': self._granted(session)}, signature='sv')

    @dbus.service.method(IMPL, in_signature='oo', out_signature='ua{sv}')
    def ListShortcuts(self, handle, session_handle):
        return dbus.UInt32(0), dbus.Dictionary({'shortcuts': self._granted(str(session_handle))}, signature='sv')

    @dbus.service.signal(IMPL, signature='osta{sv}')
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature='osta{sv}')
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, backend):
        super().__init__(bus, '/org/morvale/test')
        self.backend = backend

    @dbus.service.method('org.morvale.test.Shortcuts', in_signature='s', out_signature='b')
    def Press(self, shortcut_id):
        for session, granted in reversed(list(self.backend.bound.items())):
            if shortcut_id in granted:
                now = dbus.UInt64(int(time.monotonic() * 1000))
                empty = dbus.Dictionary({}, signature='sv')
                self.backend.Activated(dbus.ObjectPath(session), shortcut_id, now, empty)
                self.backend.Deactivated(dbus.ObjectPath(session), shortcut_id, now, empty)
                say('pressed', session, shortcut_id)
                return True
        say('unbound', shortcut_id)
        return False


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    backend = Backend(bus)
    Control(bus, backend)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    say('ready', name.get_name())
    GLib.MainLoop().run()


if __name__ == '__main__':
    sys.exit(main())
