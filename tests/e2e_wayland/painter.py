#!/usr/bin/python3
# A Wayland client of the tests: one fullscreen window of one colour that
# writes each pointer and keyboard event it gets, a line each, to a file;
# with "animated", a new shade of it every frame, so the screen never rests.
#   painter.py EVENTS R G B [animated]
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

events_path, red, green, blue = sys.argv[1], *map(int, sys.argv[2:5])
animated = sys.argv[5:] == ["animated"]
events = open(events_path, "a", buffering=1)


def note(line):
    events.write(line + "\n")


css = Gtk.CssProvider()


def paint(shade):
    css.load_from_data(("window { background-color: rgb(%d,%d,%d); }" % (red, green, (blue + shade) % 256)).encode())


paint(0)
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)

window = Gtk.Window(title="painter")
window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK |
                  Gdk.EventMask.SCROLL_MASK | Gdk.EventMask.SMOOTH_SCROLL_MASK | Gdk.EventMask.KEY_PRESS_MASK)
window.connect("destroy", Gtk.main_quit)
window.connect("map-event", lambda *_: note("shown"))
window.connect("focus-in-event", lambda *_: note("focus in"))
window.connect("focus-out-event", lambda *_: note("focus out"))
window.connect("button-press-event", lambda _, e: note("press %d %d %d" % (e.button, e.x, e.y)))
window.connect("button-release-event", lambda _, e: note("release %d" % e.button))


def scrolled(_, event):
    if event.direction == Gdk.ScrollDirection.SMOOTH:
        ok, dx, dy = event.get_scroll_deltas()
        if dy:
            note("scroll %s" % ("down" if dy > 0 else "up"))
    elif event.direction in (Gdk.ScrollDirection.DOWN, Gdk.ScrollDirection.UP):
        note("scroll %s" % ("down" if event.direction == Gdk.ScrollDirection.DOWN else "up"))


def typed(_, event):
    character = Gdk.keyval_to_unicode(event.keyval)
    if character:
        note("text %s" % chr(character))


window.connect("scroll-event", scrolled)
window.connect("key-press-event", typed)
if animated:
    frames = [0]

    def next_frame(widget, _clock):
        frames[0] += 1
        paint(frames[0] % 32)
        return True

    window.add_tick_callback(next_frame)
window.fullscreen()
window.show_all()
Gtk.main()
