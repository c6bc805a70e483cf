#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What a screen reader finds in the real program over AT-SPI, run by hand.

Starts Xvfb, a D-Bus session with the accessibility bus, a pty bound to COM1 and
the program; prints the accessible tree with the number of named controls,
opens the line through the open button's action, feeds bytes in HEX and in text
mode (GBK) and reads the receive box back through its text interface; then
floods the line for a few seconds and counts the text-inserted events a reader
gets. Needs python3-pyatspi (not installed by scripts/setup).

    /usr/bin/python3 bench/accessibility/atspi_read.py build/src/app/kestrune [--flood-seconds 3]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import tty

if "KESTRUNE_ATSPI_SESSION" not in os.environ:
    # A private session bus, so that the accessibility bus is ours alone.
    os.environ["KESTRUNE_ATSPI_SESSION"] = "1"
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])

import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402

# Controls a reader stops at; labels, panels, lists and the parts of a box are not counted.
CONTROL_ROLES = {"push button", "combo box", "radio button", "text", "entry"}


def is_control(node):
    role = node.getRoleName()
    if role in CONTROL_ROLES:
        return True
    # A box with no text interface shows up as a filler in its group box.
    return role == "filler" and node.parent is not None and node.parent.getRoleName() == "panel"


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def find_app(name, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    raise SystemExit(f"no application {name!r} on the accessibility bus")


def walk(node, depth=0, out=None):
    out = [] if out is None else out
    out.append((depth, node))
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)
    return out


def labelled_by(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets():
            return relation.getTarget(0).name
    return ""


def print_tree(app):
    nodes = walk(app)
    controls = named = 0
    for depth, node in nodes:
        role = node.getRoleName()
        if role == "list item":
            continue
        label = labelled_by(node)
        has_text = "text" in [n.lower() for n in pyatspi.listInterfaces(node)]
        print(f"{'  ' * depth}{role}: {node.name!r}" + (f" labelled by {label!r}" if label else "")
              + (" [text]" if has_text else ""))
        if is_control(node):
            controls += 1
            # A list's name is its value: a reader names it by the label it is labelled by.
            named += bool(label) if role == "combo box" else bool(node.name)
    print(f"controls: {controls}, named: {named} (a list counts as named when it is labelled by its label)")
    return nodes


def find(nodes, role_names, name):
    for _, node in nodes:
        if node.getRoleName() in role_names and node.name == name:
            return node
    return None


def receive_box(app):
    for _, node in walk(app):
        if node.name == "接收缓冲区" and node.getRoleName() != "panel":
            return node
    return None


def read_text(box):
    try:
        text = box.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def press(nodes, role, name):
    node = find(nodes, {role}, name)
    if node is None:
        raise SystemExit(f"no {role} {name!r}")
    node.queryAction().doAction(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--flood-seconds", type=float, default=3)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="kestrune-atspi-")
    xvfb, display = start_xvfb()
    master, slave = os.openpty()
    tty.setraw(slave)
    ports = os.path.join(work, "config", "kestrune", "ports")
    os.makedirs(ports)
    os.symlink(os.ttyname(slave), os.path.join(ports, "COM1"))
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_CACHE_HOME=os.path.join(work, "cache"), QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen([args.binary], env=env)
    try:
        app = find_app("kestrune")
        time.sleep(1)
        print("== the tree at start")
        nodes = print_tree(app)
        box = receive_box(app)
        print(f"receive box: role {box.getRoleName() if box else None!r}, "
              f"interfaces {pyatspi.listInterfaces(box) if box else []}")

        press(nodes, "push button", "打开串口")
        time.sleep(0.5)
        os.write(master, b"\x01\xAB")
        time.sleep(0.8)
        print(f"HEX mode, 01 AB fed: the box reads {read_text(box)!r}")
        receive_group = find(nodes, {"panel", "grouping"}, "接收缓冲区")
        radios = [n for _, n in walk(receive_group)] if receive_group else [n for _, n in nodes]
        text_mode = next(n for n in radios if n.getRoleName() == "radio button" and n.name == "文本模式")
        text_mode.queryAction().doAction(0)
        time.sleep(0.3)
        os.write(master, "hello 中文\r\n".encode("gbk"))
        time.sleep(0.8)
        print(f"text mode, 'hello 中文' in GBK fed: the box reads {read_text(box)!r}")
        try:
            text = box.queryText()
            count = text.characterCount
            line = text.getTextBeforeOffset(count, pyatspi.TEXT_BOUNDARY_LINE_START)
            print(f"characters {count}, caret at {text.caretOffset}, the line before the caret {line!r}")
        except NotImplementedError:
            pass

        # A flood at what the line takes at most, counted as a reader hears it.
        inserts = []
        def heard(event):
            inserts.append((event.source.name, event.detail2))

        pyatspi.Registry.registerEventListener(heard, "object:text-changed:insert")
        context = GLib.MainContext.default()
        chunk = bytes(range(256)) * 2
        start = time.monotonic()
        fed = 0
        while time.monotonic() - start < args.flood_seconds:
            os.write(master, chunk)  # 512 bytes every 10 ms: about 460800 baud
            fed += len(chunk)
            end = time.monotonic() + 0.01
            while time.monotonic() < end:
                context.iteration(False)
                time.sleep(0.001)
        settle = time.monotonic() + 1
        while time.monotonic() < settle:
            context.iteration(False)
            time.sleep(0.005)
        seconds = args.flood_seconds
        print(f"flood: {fed} bytes in {seconds:.1f} s")
        for source in sorted({name for name, _ in inserts}):
            mine = [n for name, n in inserts if name == source]
            print(f"  text-inserted events from {source!r}: {len(mine)} ({len(mine) / seconds:.1f} a second), "
                  f"{sum(mine)} characters told")
        print("== the tree at the end")
        print_tree(app)
    finally:
        program.terminate()
        program.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
        os.close(master)
        os.close(slave)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
