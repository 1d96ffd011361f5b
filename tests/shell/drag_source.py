#!/usr/bin/env python3
"""A small GTK window that drags files to another program as text/uri-list.

Usage: drag_source.py TITLE X Y PATH...

The window is placed at X, Y and named TITLE; pressing it and moving the
pointer starts a drag of the PATHs. It prints "ready" once it is on screen,
"accepted" once the target has said it takes the drop, and "drag-end" when
a drag is over, then keeps running until it is killed.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main() -> None:
    title, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    uris = [GLib.filename_to_uri(path, None) for path in sys.argv[4:]]

    window = Gtk.Window(title=title)
    window.set_default_size(160, 160)
    window.move(x, y)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drag me"))
    target = Gtk.TargetEntry.new("text/uri-list", Gtk.TargetFlags.OTHER_APP, 0)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [target], Gdk.DragAction.COPY)

    def data_get(_widget, _context, selection, _info, _time):
        selection.set_uris(uris)

    def drag_end(_widget, _context):
        print("drag-end", flush=True)

    # The target's answer reaches the source a moment after the pointer is
    # over it: a button let go before then ends the drag without a drop.
    def action_changed(context, action):
        if action:
            print("accepted", flush=True)

    def drag_begin(_widget, context):
        context.connect("action-changed", action_changed)

    def mapped(_widget, _event):
        print("ready", flush=True)
        return False

    area.connect("drag-data-get", data_get)
    area.connect("drag-end", drag_end)
    area.connect("drag-begin", drag_begin)
    window.connect("map-event", mapped)
    window.connect("destroy", Gtk.main_quit)
    window.add(area)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
