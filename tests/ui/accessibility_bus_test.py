"""What a screen reader finds in the real client, read through the desktop's accessibility bus.

Runs the client on an Xvfb of its own with accessibility on, starts the AT-SPI bus in the D-Bus
session it is given (run it under dbus-run-session), and reads the tree with pyatspi, as a screen
reader does: every focusable control of the main, login and Add Trade windows has a name and the
expected role, and Tab visits them in the windows' tab order. No order server is needed: the Add
Trade window opens from the main window's button, pressed through the bus.

    dbus-run-session -- /usr/bin/python3 accessibility_bus_test.py --client PATH --xvfb PATH
        --xdotool PATH --bus-launcher PATH
"""

import argparse
import os
import signal
import subprocess
import sys
import time

# Every wait polls until this many seconds have passed; the run takes a few seconds.
DEADLINE_SECONDS = 20.0

# Each window's focusable controls in tab order: name and role as a screen reader gets them.
WINDOWS = {
    "Talvenor": [
        ("Trades", "table"),
        ("View Traders", "push button"),
        ("Add Trade", "push button"),
        ("Edit Trade", "push button"),
    ],
    "Login": [
        ("USER ID:", "text"),
        ("PASSWORD:", "password text"),
        ("OK", "push button"),
        ("Cancel", "push button"),
    ],
    "Add Trade": [
        ("Close", "push button"),
        ("Send", "push button"),
        ("Stock", "text"),
        ("Side", "combo box"),
        ("Volume", "text"),
        ("Price", "text"),
    ],
}

# Read, not focused: the figure beside "Value" reads as "Value", with the figure as its description
# (the client runs under C.UTF-8).
ADD_TRADE_VALUE = ("Value", "label", "0.00")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)


# The programs started here; a wait gives up at once when one of them has ended.
started = {}


def wait_for(what, probe):
    """Calls probe until it returns something true and returns that; fails after the deadline."""
    deadline = time.monotonic() + DEADLINE_SECONDS
    while True:
        result = probe()
        if result:
            return result
        for name, process in started.items():
            if process.poll() is not None:
                raise RuntimeError("%s ended (status %s) while waiting for %s" % (name, process.returncode, what))
        if time.monotonic() > deadline:
            raise TimeoutError("gave up waiting for " + what)
        time.sleep(0.05)


def start_xvfb(xvfb):
    """Starts Xvfb on a free display and returns the process and the display name."""
    read_end, write_end = os.pipe()
    # Without -noreset the server resets whenever its last client leaves, and refuses connections
    # meanwhile: a probe of the display would make the next client fail.
    process = subprocess.Popen(
        [xvfb, "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as ready:
        number = ready.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return process, ":" + number


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def session_bus_has(name):
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", GLib.Variant("(s)", (name,)), None,
                          Gio.DBusCallFlags.NONE, -1, None)
    return reply.unpack()[0]


def children(accessible):
    return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]


def find_window(pyatspi, title):
    for application in pyatspi.Registry.getDesktop(0):
        if application is None or application.name != "Talvenor":
            continue
        # Queries go to the client each time, so states are never stale.
        application.set_cache_mask(pyatspi.Atspi.Cache.NONE)
        for window in children(application):
            if window.name == title and window.getState().contains(pyatspi.STATE_SHOWING):
                return window
    return None


def focusable_controls(pyatspi, window):
    return [control for control in children(window)
            if control.getState().contains(pyatspi.STATE_FOCUSABLE)]


def focused_name(pyatspi, window):
    """The name of the window's control that has the focus, or None."""
    # A grid's current cell reads as focused whether the grid has the focus or not, so only the
    # controls themselves are asked.
    for control in focusable_controls(pyatspi, window):
        if control.getState().contains(pyatspi.STATE_FOCUSED):
            return control.name
    return None


def x_window(xdotool, title):
    result = subprocess.run([xdotool, "search", "--onlyvisible", "--name", "^%s$" % title],
                            capture_output=True, text=True)
    ids = result.stdout.split()
    return ids[0] if result.returncode == 0 and len(ids) == 1 else None


def check_names_and_roles(pyatspi, title, window):
    found = [(control.name, control.getRoleName()) for control in focusable_controls(pyatspi, window)]
    for name, role in found:
        check(name.strip() != "", "%s: a focusable %s has no name" % (title, role))
    check(sorted(found) == sorted(WINDOWS[title]),
          "%s: focusable controls are %s, expected %s" % (title, sorted(found), sorted(WINDOWS[title])))


def check_tab_order(pyatspi, xdotool, title, window):
    """Focuses the first control, then presses Tab once per control, round to the first again."""
    names = [name for name, _ in WINDOWS[title]]
    x_id = wait_for(title + "'s X window", lambda: x_window(xdotool, title))
    subprocess.run([xdotool, "windowfocus", "--sync", x_id], check=True)
    first = next((control for control in focusable_controls(pyatspi, window) if control.name == names[0]), None)
    if first is None:
        check(False, "%s: no control named %s to start the Tab round from" % (title, names[0]))
        return
    first.queryComponent().grabFocus()
    wait_for("%s: the focus on %s" % (title, names[0]), lambda: focused_name(pyatspi, window) == names[0])

    visited = [names[0]]
    for _ in names:
        subprocess.run([xdotool, "key", "--clearmodifiers", "Tab"], check=True)
        try:
            visited.append(wait_for("%s: Tab to move the focus from %s" % (title, visited[-1]),
                                    lambda: focused_name(pyatspi, window) not in (None, visited[-1])
                                    and focused_name(pyatspi, window)))
        except TimeoutError as error:
            check(False, str(error))
            return
    check(visited == names + names[:1], "%s: Tab visits %s, expected %s" % (title, visited, names + names[:1]))


def press_button(pyatspi, window, name):
    button = next((control for control in children(window) if control.name == name), None)
    if button is None:
        raise RuntimeError("no button named %s to press" % name)
    action = button.queryAction()
    action.doAction(next(i for i in range(action.nActions) if action.getName(i).lower() == "press"))


def display_answers(xdotool):
    return subprocess.run([xdotool, "getdisplaygeometry"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def run(arguments):
    started["Xvfb"], display = start_xvfb(arguments.xvfb)
    try:
        # Everything below, pyatspi included, finds the bus through this session and this display.
        os.environ["DISPLAY"] = display
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        wait_for("the display " + display, lambda: display_answers(arguments.xdotool))
        started["the accessibility bus launcher"] = subprocess.Popen(
            [arguments.bus_launcher, "--launch-immediately", "--a11y=1"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the accessibility bus", lambda: session_bus_has("org.a11y.Bus"))

        environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                           LC_ALL="C.UTF-8")
        started["the client"] = client = subprocess.Popen([arguments.client], env=environment)

        import pyatspi

        for title in ("Login", "Talvenor"):
            window = wait_for("the %s window on the bus" % title, lambda: find_window(pyatspi, title))
            check_names_and_roles(pyatspi, title, window)
            check_tab_order(pyatspi, arguments.xdotool, title, window)

        press_button(pyatspi, find_window(pyatspi, "Talvenor"), "Add Trade")
        window = wait_for("the Add Trade window on the bus", lambda: find_window(pyatspi, "Add Trade"))
        check_names_and_roles(pyatspi, "Add Trade", window)
        labels = [(control.name, control.getRoleName(), control.description) for control in children(window)]
        check(ADD_TRADE_VALUE in labels, "Add Trade: no %s among %s" % (ADD_TRADE_VALUE, labels))
        check_tab_order(pyatspi, arguments.xdotool, "Add Trade", window)

        check(client.poll() is None, "the client ended during the test")
    finally:
        for process in reversed(list(started.values())):
            stop(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--client", required=True)
    parser.add_argument("--xvfb", required=True)
    parser.add_argument("--xdotool", required=True)
    parser.add_argument("--bus-launcher", required=True)
    arguments = parser.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run me in a D-Bus session of my own: dbus-run-session -- " + " ".join(sys.argv))
    try:
        run(arguments)
    except (TimeoutError, RuntimeError) as error:
        failures.append(str(error))
        print("FAIL: " + str(error), flush=True)
    if failures:
        sys.exit("%d failure(s)" % len(failures))
    print("PASS: every control is named and Tab follows the tab order in the three windows")


if __name__ == "__main__":
    main()
