#!/usr/bin/env python3
# Asks the window manager to close one window, as its close button does
# (_NET_CLOSE_WINDOW sent to the root window): unlike Alt+F4, which closes
# whichever window has the focus, it never reaches another window on the
# same display. Through libX11 itself, which every X session has.
#   close_window.py WINDOW_ID
import ctypes
import sys


class ClientMessage(ctypes.Structure):
    _fields_ = [
        ('type', ctypes.c_int),
        ('serial', ctypes.c_ulong),
        ('send_event', ctypes.c_int),
        ('display', ctypes.c_void_p),
        ('window', ctypes.c_ulong),
        ('message_type', ctypes.c_ulong),
        ('format', ctypes.c_int),
        ('data', ctypes.c_long * 5),
    ]


class Event(ctypes.Union):
    # XEvent is 24 longs whatever its kind.
    _fields_ = [('client', ClientMessage), ('pad', ctypes.c_long * 24)]


CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY = 1 << 19
SUBSTRUCTURE_REDIRECT = 1 << 20
SOURCE_PAGER = 2  # a user's tool, as a pager or taskbar is


def main():
    if len(sys.argv) != 2:
        raise SystemExit('usage: close_window.py WINDOW_ID')
    window = int(sys.argv[1], 0)
    x = ctypes.CDLL('libX11.so.6')
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise SystemExit('close_window.py: no display')
    event = Event()
    event.client.type = CLIENT_MESSAGE
    event.client.send_event = 1
    event.client.window = window
    event.client.message_type = x.XInternAtom(display, b'_NET_CLOSE_WINDOW', 0)
    event.client.format = 32
    event.client.data[0] = 0  # CurrentTime
    event.client.data[1] = SOURCE_PAGER
    mask = SUBSTRUCTURE_REDIRECT | SUBSTRUCTURE_NOTIFY
    sent = x.XSendEvent(display, x.XDefaultRootWindow(display), 0, mask, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)
    if not sent:
        raise SystemExit('close_window.py: the close could not be sent')


main()
