#!/usr/bin/python3
# A stand-in for logind on a private bus, for the keep-awake tests: it owns
# org.freedesktop.login1, answers Manager.Inhibit with the write end of a
# pipe as logind does, and writes one line per event to the log file:
#   ready                        the name is owned
#   taken WHAT MODE WHO WHY      an inhibitor lock was handed out
#   released                     the holder closed its descriptor
# Usage: stub_logind.py BUS_ADDRESS LOG_FILE
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

address, log_path = sys.argv[1], sys.argv[2]

INTERFACE = Gio.DBusNodeInfo.new_for_xml(
    """<node><interface name="org.freedesktop.login1.Manager">
         <method name="Inhibit">
           <arg name="what" type="s" direction="in"/><arg name="who" type="s" direction="in"/>
           <arg name="why" type="s" direction="in"/><arg name="mode" type="s" direction="in"/>
           <arg name="fd" type="h" direction="out"/>
         </method>
       </interface></node>"""
).interfaces[0]


def log(line):
    with open(log_path, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def on_released(fd, condition):
    log("released")
    os.close(fd)
    return False


def on_call(connection, sender, path, interface, method, parameters, invocation):
    what, who, why, mode = parameters.unpack()
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new()
    index = fds.append(write_end)
    os.close(write_end)
    log(f"taken {what} {mode} {who} {why}")
    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, read_end, GLib.IOCondition.HUP | GLib.IOCondition.IN, on_released)
    invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (index,)), fds)


flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
bus.register_object("/org/freedesktop/login1", INTERFACE, on_call, None, None)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.login1", Gio.BusNameOwnerFlags.NONE,
                               lambda *_: log("ready"), lambda *_: sys.exit(1))
GLib.MainLoop().run()
