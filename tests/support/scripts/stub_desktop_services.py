#!/usr/bin/env python3
"""Stand-ins for the desktop services the queue's end talks to, on private
buses only: the notification server and the launcher-entry listener on the
session bus given, logind's Suspend and PowerOff on the system bus given.
Every call or signal received is appended to the record file as one JSON
line; "ready" is printed once both names are owned."""

import argparse
import json
import sys

import dbus
import dbus.bus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--session", required=True)
    parser.add_argument("--system", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--markup", action="store_true", help="announce body-markup")
    parser.add_argument("--refuse-power", action="store_true", help="refuse Suspend and PowerOff")
    args = parser.parse_args()

    def record(entry):
        with open(args.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry, ensure_ascii=False) + "\n")

    DBusGMainLoop(set_as_default=True)
    session = dbus.bus.BusConnection(args.session)
    system = dbus.bus.BusConnection(args.system)

    class Notifications(dbus.service.Object):
        @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="as")
        def GetCapabilities(self):
            return ["body", "body-markup"] if args.markup else ["body"]

        @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
        def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
            record({"member": "Notify", "app_name": str(app_name), "summary": str(summary),
                    "body": str(body), "actions": [str(a) for a in actions], "hints": len(hints)})
            return 7

    class Logind(dbus.service.Object):
        def _power(self, member, interactive):
            record({"member": member, "interactive": bool(interactive)})
            if args.refuse_power:
                raise dbus.exceptions.DBusException(
                    "Access denied by the stub", name="org.freedesktop.DBus.Error.AccessDenied")

        @dbus.service.method("org.freedesktop.login1.Manager", in_signature="b", out_signature="")
        def Suspend(self, interactive):
            self._power("Suspend", interactive)

        @dbus.service.method("org.freedesktop.login1.Manager", in_signature="b", out_signature="")
        def PowerOff(self, interactive):
            self._power("PowerOff", interactive)

    def on_update(app_uri, properties, path=None):
        record({"member": "Update", "path": str(path), "app_uri": str(app_uri),
                "properties": {str(k): (bool(v) if isinstance(v, dbus.Boolean) else float(v))
                               for k, v in properties.items()}})

    session.add_signal_receiver(on_update, signal_name="Update",
                                dbus_interface="com.canonical.Unity.LauncherEntry", path_keyword="path")
    notifications_name = dbus.service.BusName("org.freedesktop.Notifications", session)
    Notifications(notifications_name, "/org/freedesktop/Notifications")
    logind_name = dbus.service.BusName("org.freedesktop.login1", system)
    Logind(logind_name, "/org/freedesktop/login1")

    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
